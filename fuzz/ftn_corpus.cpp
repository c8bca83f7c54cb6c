// The InterBBS fuzz targets' starting inputs: a JAM base and *.MSG files written by the link's
// own writer in a scratch directory, and message bodies as other boards send them.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "doorhost/wall/ftn/interbbs.h"

namespace {

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A scratch area with three posts in `format`; its path.
std::string written_area(interbbs::AreaFormat format) {
  char dir[] = "/tmp/zvk-corpus-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  interbbs::Link link;
  link.format = format;
  link.address = {21, 1, 100, 0};
  std::snprintf(link.bbs, sizeof link.bbs, "Corpus Board");
  std::snprintf(link.area, sizeof link.area, "%s/%s", dir,
                format == interbbs::AreaFormat::jam ? "base" : "area");
  if (format == interbbs::AreaFormat::msg) std::filesystem::create_directory(link.area);
  const char* texts[] = {"first \xb0\xb1\xb2", "|15pipe|07 codes", "\x1b[1mbold\x1b[0m"};
  char msgid[interbbs::msgid_limit], error[8192];
  for (const char* text : texts)
    if (!interbbs::post_line(link, "Corpus", text, msgid, sizeof msgid, error, sizeof error))
      std::fprintf(stderr, "fuzz_corpus: %s\n", error);
  return link.area;
}

std::string length16(size_t n) {
  return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)};
}

}  // namespace

std::vector<std::string> jam_base_inputs() {
  std::string base = written_area(interbbs::AreaFormat::jam);
  std::string header = read_whole(base + ".jhr"), index = read_whole(base + ".jdx");
  std::string texts = read_whole(base + ".jdt");
  std::filesystem::remove_all(std::filesystem::path(base).parent_path());
  std::string whole = length16(header.size()) + length16(index.size()) + header + index + texts;
  std::string one =
      length16(1024 + 200) + length16(8) + header.substr(0, 1224) + index.substr(0, 8) + texts;
  return {whole, one, length16(1024) + length16(0) + header.substr(0, 1024)};
}

std::vector<std::string> msg_area_inputs() {
  std::string area = written_area(interbbs::AreaFormat::msg);
  std::vector<std::string> inputs = {read_whole(area + "/2.msg"), read_whole(area + "/3.msg"),
                                     read_whole(area + "/4.msg")};
  std::filesystem::remove_all(std::filesystem::path(area).parent_path());
  return inputs;
}

std::vector<std::string> message_body_inputs() {
  return {
      "\x4f"
      "\x01MSGID: 21:1/100 0000abcd\rAuthor: Zed\rSource: Far Away\rOneliner: hello\r"
      "--- Mystic\r * Origin: Far Away (21:1/100)\r",
      "\xcf"
      "Author: J\xc3\xbcrgen\nSource: Caf\xc3\xa9\nOneliner: \xe2\x96\x88 |12red\n"
      "Oneliner: \x1b[1mbold\x1b]0;t\x07\n",
      "\x20"
      "author: a\r\nsource: b\r\noneliner: one\r\noneliner: two\r\n\x01TZUTC: -0500\r\n",
  };
}
