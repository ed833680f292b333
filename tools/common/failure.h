// What every sbhost command throws when it has to give up: one line for the
// user that names the problem.
#pragma once

#include <stdexcept>

namespace sbhost {

// Exit statuses of the tool: `diff` answers STATUS_DIFFERENT for files that
// differ, `scan` STATUS_NOT_ALL_PLUGINS when a plug-in failed or a folder
// could not be read (a library that is no plug-in at all is no failure); every command answers STATUS_ERROR when it
// fails. An interrupted command ends by its signal.
constexpr int STATUS_OK = 0;
constexpr int STATUS_DIFFERENT = 1;
constexpr int STATUS_NOT_ALL_PLUGINS = 1;
constexpr int STATUS_ERROR = 2;

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A library that exports no plug-in entry at all.
class NotAPlugin : public Failure {
 public:
  using Failure::Failure;
};

}  // namespace sbhost
