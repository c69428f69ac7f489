// The table of the 108 named commands through which the web interface reaches the host: for each its name, mode,
// the managed values and JSON arguments it takes, and the form of its answer. It is the wire contract between the
// two sides; protocol/commands.json holds the same list for the web side, and a test keeps the two equal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace brelm {

enum class CommandMode : std::uint8_t {
  Sync,       // runs inside the dispatcher on the interface thread
  Async,      // runs as a task of the task runtime
  AsyncPool,  // a task whose file and database work runs as one job on the blocking pool
};

// Value kinds of JSON arguments; the `Opt` kinds take an absent key or null as "no value".
enum class ArgKind : std::uint8_t {
  Text,
  OptText,
  Bool,
  OptBool,
  Uint,      // 0 to 2^64-1
  Byte,      // 0 to 255
  Texts,     // array of strings
  OptTexts,
  Bytes,     // array of integers 0 to 255
  Json,      // any JSON value, null included, but the key must be there
  OptJson,   // any JSON value; absent (or null) is no value
  Record,    // an argument record, by its name in `ArgSpec::record`
};

// What a command receives besides its JSON arguments, taken in this order before them.
enum ContextBits : std::uint8_t {
  CTX_NONE = 0,
  CTX_APP = 1,     // the application handle: events to the windows, window operations
  CTX_WINDOW = 2,  // the label of the calling window
  CTX_STATE = 4,   // the managed `AppState` ("state")
  CTX_WORKER = 8,  // the managed `SyncWorker` ("worker")
};

enum class AnswerForm : std::uint8_t { Json, Bytes };
// How a failed command answers: its message as a JSON string, or a `CommandError` object (the transfer commands).
enum class ErrorForm : std::uint8_t { Message, CommandError };

struct ArgSpec {
  std::string_view key;  // camelCase, as the web interface sends it
  ArgKind kind = ArgKind::Text;
  std::string_view record = {};  // the record's name for `ArgKind::Record`
};

inline constexpr std::size_t MAX_COMMAND_ARGS = 5;

struct CommandSpec {
  std::string_view name;
  int owner;  // the subsystem whose service carries the command's body
  CommandMode mode;
  std::uint8_t context;  // ContextBits
  std::array<ArgSpec, MAX_COMMAND_ARGS> args;  // in declaration order; unused slots have an empty key
  std::string_view result;  // the result's form, as protocol/commands.json writes it
  AnswerForm answer;
  ErrorForm error;
  bool web_interface;  // false for the commands of the host's contract that the web interface never calls

  std::span<const ArgSpec> arguments() const {
    std::size_t n = 0;
    while (n < args.size() && !args[n].key.empty()) ++n;
    return {args.data(), n};
  }
  bool takes(ContextBits bit) const { return (context & bit) != 0; }
};

inline constexpr std::size_t MIN_COMMAND_NAME = 12;
inline constexpr std::size_t MAX_COMMAND_NAME = 36;

std::span<const CommandSpec> command_table();
// Exact, byte-for-byte match; nothing is trimmed or case-folded. Null for a name that is not in the table.
const CommandSpec* find_command(std::string_view name);

std::string_view mode_name(CommandMode mode);  // "sync", "async", "async+pool"
std::string_view kind_name(ArgKind kind);      // "text", "text?", ..., "record"

}  // namespace brelm
