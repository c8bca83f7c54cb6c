// The sysop's log: one routine that every report of a visit goes through, so that a log file
// or syslog can be added behind it. Today every line goes to stderr.
#pragma once

namespace host_log {

// One line to stderr, "doorhost: " in front.
void line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace host_log
