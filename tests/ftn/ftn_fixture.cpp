// The InterBBS tests' shared helpers: links over temporary areas, collected reads, commands.
#include "tests/ftn/ftn_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/doorhost/temp_dir.h"

namespace ftn_fixture {
namespace {

bool take_post(const interbbs::Post& post, void* context) {
  static_cast<Collected*>(context)->posts.push_back(post);
  return true;
}

void take_problem(const char* message, void* context) {
  static_cast<Collected*>(context)->problems.push_back(message);
}

}  // namespace

TempRoot::TempRoot() : path(temp_dir::make()) {}
TempRoot::~TempRoot() {
  temp_dir::remove(path);
}

interbbs::Link make_link(interbbs::AreaFormat format, const std::string& area, const char* address,
                         const char* bbs) {
  interbbs::Link link;
  std::snprintf(link.file, sizeof link.file, "%s", "test-link.ini");
  std::snprintf(link.area, sizeof link.area, "%s", area.c_str());
  link.format = format;
  std::sscanf(address, "%d:%d/%d.%d", &link.address.zone, &link.address.net, &link.address.node,
              &link.address.point);
  std::snprintf(link.bbs, sizeof link.bbs, "%s", bbs);
  return link;
}

Collected read_new(const interbbs::Link& link, unsigned long long& position, int line_length) {
  Collected collected;
  char error[1024] = {};
  EXPECT_TRUE(interbbs::read_new_posts(link, position, line_length, take_post, take_problem,
                                       &collected, error, sizeof error))
      << error;
  return collected;
}

bool read_area(const interbbs::Link& link, unsigned long long& position, Collected& got,
               char* error, size_t error_size) {
  return interbbs::read_new_posts(link, position, 79, take_post, take_problem, &got, error,
                                  error_size);
}

int run(const std::vector<std::string>& argv, std::string* output) {
  std::vector<std::string> full = {"timeout", "60"};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> words;
  for (std::string& word : full) words.push_back(word.data());
  words.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execvp(words[0], words.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) text.append(chunk, got);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ftn_fixture
