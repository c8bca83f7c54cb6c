// What the plug-in file does when it is executed instead of loaded: like the DOS original it
// names the kit it was built with and exits with code 1. The program interpreter entry lets the
// kernel start this shared object; the linker points the ELF entry at door_dos_start.

#include <unistd.h>

extern "C" {
__attribute__((section(".interp"), used)) const char door_interp[] = PEX_INTERPRETER;

[[noreturn]] __attribute__((force_align_arg_pointer, used)) void door_dos_start() {
  static const char banner[] = "ProBoard SDK 2.01\n";
  ssize_t written = write(STDOUT_FILENO, banner, sizeof banner - 1);
  (void)written;
  _exit(1);
}
}
