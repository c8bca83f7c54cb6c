// The sysop's log: every line goes to stderr and, when --log names one, to a log file (appended,
// reopened on request for logrotate) or to syslog. Lines are made safe for a log: control bytes
// become '?', and text that is not UTF-8 is taken as code page 437 and converted.
#pragma once

#include <cstddef>

namespace host_log {

constexpr size_t line_limit = 1024;
constexpr size_t path_limit = 4096;
constexpr const char* syslog_name = "syslog";

enum class Target { none, file, syslog };

// Opens the log that --log names: a file path, or "syslog". False with a message.
bool open(const char* destination, char* error, size_t error_size);

// Opens the log file again under its name (after logrotate moved it). False with a message; the
// old file stays in use then.
bool reopen(char* error, size_t error_size);

Target target();

// A line with the time in front, to stderr and to the log.
void line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line to the log only (stderr is the caller's terminal, or has its own wording of it).
void to_log_only(const char* format, ...) __attribute__((format(printf, 1, 2)));

// From now on this process is node `number` of a server, whose stderr is the server's log: every
// line it writes to stderr, through these routines or through stdio's stderr, starts with the
// time and "node N:" (a "doorhost: " in front of the text goes, the node says who it is).
void tag_node(int number);

// Text made safe for one log line: control bytes become '?', bytes that do not form UTF-8 are
// taken as code page 437. Gives the length of `out`.
size_t clean(const char* text, char* out, size_t out_size);

// Closes the log (tests).
void reset();

}  // namespace host_log
