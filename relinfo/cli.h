// relinfo's command line: the options, their checks, and the key script given as text or
// as @FILE (a regular file).
#pragma once

#include "pc/machine.h"
#include "relinfo/outputs.h"

namespace relinfo {

constexpr int KeyScriptTextLimit = 256 * 1024;            // the buffer, with its zero byte
constexpr int KeyScriptLongest = KeyScriptTextLimit - 1;  // bytes, inline or in a file

struct RelinfoOptions {
  pc::MachineConfig machine;
  OutputOptions outputs;
  bool frontend_given = false;
  const char* export_dir = nullptr;
  const char* export_web_dir = nullptr;  // --export-web: the page's folder
  bool print_screen = false;             // print the final page even when stdout is no terminal
  bool help = false;
  bool version = false;  // --version: print the version and exit
  char key_text[KeyScriptTextLimit] = {};
  char frontend_name[16] = {};
};

// Fills `options` from argv; on a bad argument prints a clear message and returns false (the
// caller exits with code 2). Reads an @FILE key script.
bool ParseCommandLine(int argc, char** argv, RelinfoOptions* options);
void PrintUsage();

}  // namespace relinfo
