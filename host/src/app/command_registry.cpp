// The registry of command bodies, the argument holder bodies read from, and the outcome they answer with.
#include "app/command_registry.hpp"

#include <stdexcept>

#include "core/json/json_text.hpp"

namespace brelm {

// Values are matched to keys by position: the value at index i belongs to the i-th declared
// argument. The loop stops at the shorter list, so with two declared keys and one value, asking
// for the second throws instead of reading past the end. A default-constructed holder has no spec
// and throws for any key.
const CommandArgs::Value& CommandArgs::slot(std::string_view key) const {
  if (spec_) {
    auto declared = spec_->arguments();
    for (std::size_t i = 0; i < declared.size() && i < values_.size(); ++i) {
      if (declared[i].key == key) return values_[i];
    }
  }
  throw_mismatch(key);
}

// Shared by an unknown key and a value of another type, hence the wording; "?" stands in when
// there is no spec to name the command.
void CommandArgs::throw_mismatch(std::string_view key) const {
  std::string name = spec_ ? std::string(spec_->name) : std::string("?");
  throw std::logic_error("command " + name + " has no argument " + std::string(key) + " of the kind asked for");
}

CommandOutcome CommandOutcome::json(const boost::json::value& value) { return json_text(to_json_text(value)); }

// The text is taken as finished JSON and is not parsed or checked here.
CommandOutcome CommandOutcome::json_text(std::string text) {
  CommandOutcome o;
  o.kind_ = Kind::Json;
  o.body_ = std::move(text);
  return o;
}

CommandOutcome CommandOutcome::text(std::string text) {
  CommandOutcome o;
  o.kind_ = Kind::Text;
  o.body_ = std::move(text);
  return o;
}

CommandOutcome CommandOutcome::bytes(std::string bytes) {
  CommandOutcome o;
  o.kind_ = Kind::Bytes;
  o.body_ = std::move(bytes);
  return o;
}

CommandOutcome CommandOutcome::failure(LibraryError error) {
  CommandOutcome o;
  o.kind_ = Kind::Failure;
  o.error_ = std::move(error);
  return o;
}

// Fills command_error_ and leaves error_ at its default, the reverse of the LibraryError overload;
// kind() tells which of the two to read.
CommandOutcome CommandOutcome::failure(CommandError error) {
  CommandOutcome o;
  o.kind_ = Kind::CommandFailure;
  o.command_error_ = std::move(error);
  return o;
}

namespace {

// A declaration may name only the two managed values, and only those its row gives: the dispatcher fills the context
// from the row, so a body that reads more than its row gives would read an empty value.
void check_needs(const CommandSpec& spec, Needs needs) {
  const std::string name(spec.name);
  // Masks out the two permitted bits; anything left over is a need that no body may declare.
  if ((needs.bits & ~(CTX_STATE | CTX_WORKER)) != 0) {
    throw std::logic_error("command " + name + " declares a need other than the state or the worker");
  }
  if (needs.has(CTX_STATE) && !spec.takes(CTX_STATE)) {
    throw std::logic_error("command " + name + " reads the state, but its row in the command table gives none");
  }
  if (needs.has(CTX_WORKER) && !spec.takes(CTX_WORKER)) {
    throw std::logic_error("command " + name + " reads the sync worker, but its row in the command table gives none");
  }
}

}  // namespace

// All checks run before the insertion, so a refused registration leaves bodies_ as it was.
void CommandRegistry::add(std::string_view name, CommandMode mode, Needs needs, Body body) {
  const CommandSpec* spec = find_command(name);
  if (!spec) throw std::logic_error("no command " + std::string(name) + " in the command table");
  if (spec->mode != mode) {
    throw std::logic_error("command " + std::string(name) + " is " + std::string(mode_name(spec->mode)));
  }
  check_needs(*spec, needs);
  // Makes a missing record reader show at registration instead of at the first call, which is why
  // add_record has to come before the command that uses the record.
  for (const ArgSpec& arg : spec->arguments()) {
    if (arg.kind == ArgKind::Record && !record_reader(arg.record)) {
      throw std::logic_error("command " + std::string(name) + " needs the reader of " + std::string(arg.record));
    }
  }
  // The key is the table's own name, not the caller's view, whose text may not outlive this call.
  // For a duplicate, emplace keeps the first body and reports false.
  if (!bodies_.emplace(spec->name, Entry{std::move(body), needs}).second) {
    throw std::logic_error("command " + std::string(name) + " is registered twice");
  }
}

void CommandRegistry::add_sync(std::string_view name, Needs needs, SyncBody body) {
  add(name, CommandMode::Sync, needs, std::move(body));
}

void CommandRegistry::add_async(std::string_view name, Needs needs, AsyncBody body) {
  add(name, CommandMode::Async, needs, std::move(body));
}

void CommandRegistry::add_pool(std::string_view name, Needs needs, PoolCommand command) {
  // Only `start` is required; an empty `finish` is accepted.
  if (!command.start) throw std::logic_error("command " + std::string(name) + " has no job");
  add(name, CommandMode::AsyncPool, needs, std::move(command));
}

void CommandRegistry::add_record_reader(std::string_view record, RecordReader reader) {
  // Unlike a command body, a record's reader may be added again: the later one replaces the
  // earlier, so command groups sharing a record can each add it.
  record_readers_.insert_or_assign(std::string(record), std::move(reader));
}

const CommandRegistry::Body* CommandRegistry::find(std::string_view name) const {
  auto it = bodies_.find(name);
  // The pointer leads into a map node, so it stays valid while further commands are added.
  return it == bodies_.end() ? nullptr : &it->second.body;
}

Needs CommandRegistry::needs(std::string_view name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? NEEDS_NOTHING : it->second.needs;
}

const CommandRegistry::RecordReader* CommandRegistry::record_reader(std::string_view record) const {
  // The map's transparent comparator lets the view be looked up without building a std::string.
  auto it = record_readers_.find(record);
  return it == record_readers_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> CommandRegistry::registered_names() const {
  std::vector<std::string_view> names;
  // Walks the table rather than bodies_, because the map is sorted by name and would lose the
  // table's order.
  for (const CommandSpec& spec : command_table()) {
    if (bodies_.count(spec.name)) names.push_back(spec.name);
  }
  return names;
}

}  // namespace brelm
