// Writes the fuzz targets' starting corpus: a few inputs of each kind that a reader meets in
// use, written here as readable tables. Usage: fuzz_corpus DIR; each target's inputs go to
// DIR/<target>/.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Inputs = std::vector<std::string>;

const std::string iac = "\xff", will = "\xfb", wont = "\xfc", do_ = "\xfd", dont = "\xfe",
                  sb = "\xfa", se = "\xf0";
const std::string echo_opt{'\x01'}, sga{'\x03'}, ttype{'\x18'}, naws{'\x1f'}, binary{'\x00'};

Inputs door32_inputs() {
  return {
      "2\r\n5\r\n38400\r\nMystic 1.12 A48\r\n7\r\nJane "
      "Caller\r\njcaller\r\n100\r\n30\r\n1\r\n3\r\n",
      "2\n7\n115200\nSynchronet BBS 3.20\n12\nSysop Dan\nDan\n90\n59\n1\n2\n",
      "0\n-1\n0\nENiGMA-BBS\n1\nNu Skooler\nNuSkooler\n255\n120\n1\n4",
      "  2 \r\n 9\t\r\n38400\r\nMaximus 3.03\r\n1\r\nA B\r\n  the alias  \r\n10\r\n 15 \r\n1\r\n 1 "
      "\r\n",
      "1\n1\n9600\n",
      "2\r\n4\r\n38400\r\nTiny BBS\r\n",
      "0\n",
      std::string(300, '0') + "2\n5\n",
  };
}

// The first byte picks the file's name: 0 DOOR.SYS, 1 dorinfo7.def, 3 door32.sys, 4 another.
Inputs drop_file_inputs() {
  std::string door_sys;
  const char* lines[] = {"COM1:", "38400", "8",           "2",    "38400", "Y",   "N",
                         "Y",     "Y",     "Jane Caller", "Town", "555",   "555", "",
                         "100",   "12",    "12/24/26",    "3600", "60",    "GR"};
  for (const char* line : lines) door_sys += std::string(line) + "\r\n";
  for (int n = 21; n <= 52; ++n) door_sys += n == 36 ? "jcaller\r\n" : "\r\n";
  const std::string dorinfo =
      "BBS\r\nDick\r\nD\r\nCOM1\r\n38400 "
      "BAUD,N,8,1\r\n0\r\nJANE\r\nCALLER\r\nTown\r\n1\r\n10\r\n30\r\n-1\r\n";
  return {
      std::string(1, '\0') + door_sys,
      std::string(1, '\0') + door_sys.substr(0, door_sys.find("\r\n\r\n") + 2),
      std::string(1, '\1') + dorinfo,
      std::string(1, '\4') + dorinfo,
      std::string(1, '\4') + door_sys,
      std::string(1, '\3') + "2\r\n-1\r\n0\r\nENiGMA\r\n1\r\nN\r\nn\r\n1\r\n-1\r\n1\r\n2\r\n",
  };
}

Inputs node_status_inputs() {
  return {
      "node 7\npid 4242\nsince 1700000000\npeer [::1]:40000\ndoor ZVK!LINE\nuser jcaller\n"
      "terminal xterm-256color\nsize 80x25\n",
      "node 1\npid 99\nsince 5\npeer 127.0.0.1:51000\n",
      "pid 5\nsince 5\nfuture key\n\nnode 2",
  };
}

// A telnet input: the mode byte, then steps of a header (what: 0 read, 2 read after a pause,
// 3 door output; and the length less one) and their bytes.
struct Step {
  int what;
  std::string bytes;
};

std::string telnet_input(char mode, const std::vector<Step>& steps) {
  std::string out(1, mode);
  for (const Step& step : steps) {
    out += static_cast<char>(step.what << 6 | (static_cast<int>(step.bytes.size()) - 1));
    out += step.bytes;
  }
  return out;
}

Inputs telnet_inputs() {
  const std::string answers = iac + do_ + echo_opt + iac + do_ + sga + iac + do_ + binary + iac +
                              will + binary + iac + will + naws + iac + will + ttype;
  const std::string window = iac + sb + naws + std::string("\x00\x50\x00\x19", 4) + iac + se;
  const std::string type = iac + sb + ttype + std::string(1, '\0') + "SyncTERM" + iac + se;
  return {
      telnet_input(0, {{0, answers},
                       {0, window + type},
                       {0, "\x1b[A\x1b[B\r\n"},
                       {2, std::string("hello\x7f\x08!\r\0", 10)},
                       {3, "door \xff text"}}),
      telnet_input(2, {{0, answers},
                       {0, iac + sb + ttype + std::string(1, '\0') + "xterm-256color" + iac + se},
                       {0, "caf\xc3\xa9 \xe2\x96\x91\r"},
                       {2, "\x1b"},
                       {0, "\x1bOA\x1b[1~"}}),
      telnet_input(1,
                   {{0, iac + do_ + echo_opt + "k" + iac + iac + window + "\r"}, {3, "\xff\xff"}}),
      telnet_input(0, {{0, std::string("x") + iac},
                       {0, iac + "y" + iac + "\xf1" + iac + "\xf6"},
                       {0, iac + sb + naws + std::string("\x00\xff\xff\x01\x2c", 5) + iac + se},
                       {0, iac + wont + ttype + iac + will + ttype + iac + dont + echo_opt}}),
  };
}

}  // namespace

// The InterBBS inputs, made by the link's own writer (ftn_corpus.cpp).
std::vector<std::string> jam_base_inputs();
std::vector<std::string> msg_area_inputs();
std::vector<std::string> message_body_inputs();

namespace {

bool write_inputs(const std::string& dir, const char* target, const Inputs& inputs) {
  std::string folder = dir + "/" + target;
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string path = folder + "/start-" + std::to_string(i + 1);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = std::fwrite(inputs[i].data(), 1, inputs[i].size(), file) == inputs[i].size();
    if (std::fclose(file) != 0 || !written) return false;
  }
  return true;
}

// The first byte of a wall input is the door's line length (modulo 80).
Inputs wall_inputs() {
  return {
      std::string(1, 70) + "first line\r\nsecond\r\n\r\nfourth\r\n",
      std::string(1, 10) + "a line longer than ten\r\nnext\r\nlone\rcr\nlf only\nlast",
      std::string(1, 4) + std::string("a\0b\0cde\r\n\0\0\r\nfo\x1aur\r\n", 21),
      std::string(1, 0) + "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n",
  };
}

// The first byte of a settings input is the door's maximum for a value (modulo 120).
Inputs settings_inputs() {
  return {
      std::string(1, 40) + "x = 6\ny = 4\nc = 11\nl = 70\ncenter = 1\nm_1 = \"   add a line   \"\n",
      std::string(1, 5) + "; a comment\n[door]\nm_3 = \"quoted\" ; after\r\nm_x=33\n",
      std::string(1, 80) + "x = \"unclosed\nexpected\n",
  };
}

Inputs http_inputs() {
  return {
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
      "GET /wall.json?x=1 HTTP/1.1\r\nHost: board.example.net\r\nOrigin: "
      "http://board.example.net\r\n\r\n",
      "GET /node HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUpgrade: websocket\r\nConnection: "
      "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
      "13\r\nOrigin: https://bbs.example.org\r\n\r\n",
      "HEAD /%2e%2e/etc HTTP/1.0\r\n\r\n",
  };
}

// A header byte (piece length less one in the low half, pause in tens of ms in the high half),
// then the piece.
Inputs term_decoder_inputs() {
  return {
      std::string("\x02\x1b[A") + "\x32\x1b[1;5C" + "\x00q",
      std::string("\x0a\x1b[97;1:3u\x1b") + "\xf0x",
      std::string("\x05\x1b[?1u\x1b") + "\x06[=1;4c",
  };
}

// A client frame: FIN and opcode, the mask bit with the length, the mask, the masked payload.
std::string client_frame(int opcode, const std::string& payload) {
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  std::string frame(1, static_cast<char>(0x80 | opcode));
  frame += static_cast<char>(0x80 | payload.size());
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

Inputs websocket_inputs() {
  return {
      client_frame(2, "hello"),
      client_frame(2, "\xff\xfb\x01") + client_frame(9, "ping") + client_frame(2, "\r"),
      client_frame(1, "text") + client_frame(8, std::string("\x03\xe8", 2)),
      std::string("\x02\x83\x12\x34\x56\x78"
                  "abc") +
          client_frame(0, "def"),
  };
}

Inputs key_script_inputs() {
  return {
      "500ms Down Down Enter 2000ms Esc",
      "Space:300ms 100ms a b c F1 Left:1s",
      "Up 99999999999ms",
  };
}

}  // namespace

// A terminal kind (first byte: even UTF-8, odd code page 437), then typed reads split by FEh.
Inputs typed_text_inputs() {
  return {
      std::string("\x00") + "caf\xc3\xa9 \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\r",
      std::string("\x01") + "caf\x82 \xc9\xcd\xbb\r",
      std::string("\x00") + "\x1b[24;2R" + "a\xfe" + "\x1b[1;" + "\xfe" + "3Rb",
      std::string("\x01") + "\xe2\x82\xac\xf0\x9f\x98\x80\xc3\xfe\xa9\xed\xa0\x80",
      std::string("\x00") + "\x1b]0;TITLE\x07\x1b[1;3R\x1b[1;2R",
  };
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_corpus DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  if (!write_inputs(dir, "fuzz_door32", door32_inputs()) ||
      !write_inputs(dir, "fuzz_drop_file", drop_file_inputs()) ||
      !write_inputs(dir, "fuzz_node_status", node_status_inputs()) ||
      !write_inputs(dir, "fuzz_telnet_input", telnet_inputs()) ||
      !write_inputs(dir, "fuzz_typed_text", typed_text_inputs()) ||
      !write_inputs(dir, "fuzz_jam_base", jam_base_inputs()) ||
      !write_inputs(dir, "fuzz_msg_area", msg_area_inputs()) ||
      !write_inputs(dir, "fuzz_message_body", message_body_inputs()) ||
      !write_inputs(dir, "fuzz_wall_readers", wall_inputs()) ||
      !write_inputs(dir, "fuzz_settings", settings_inputs()) ||
      !write_inputs(dir, "fuzz_http_request", http_inputs()) ||
      !write_inputs(dir, "fuzz_websocket_frames", websocket_inputs()) ||
      !write_inputs(dir, "fuzz_term_decoder", term_decoder_inputs()) ||
      !write_inputs(dir, "fuzz_key_script", key_script_inputs())) {
    std::fprintf(stderr, "fuzz_corpus: cannot write the corpus in %s: %s\n", dir.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
