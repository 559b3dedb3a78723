// clipboard-snapshot-history [--history-file FILE] SUBCOMMAND [OPTION]... [OPERAND]...
//
// The clipboard history that clipboard-snapshot-keep --history records, in
// people's and programs' hands: list and search its entries (for people, as
// JSON, or as picker lines for fzf, rofi and dmenu), show one as the dump
// command shows a snapshot, write one type's bytes, restore one on a
// clipboard as the restore command does, export one as a snapshot file,
// import a snapshot file's items, pin, unpin, delete, clear, and count.
// Exit statuses follow sysexits (docs/history.md has the table): 0 done; 64
// usage error; 65 no entry has the ID, the entry lacks the type, or a
// snapshot to import is not one; 66 there is no history yet (or import's
// FILE cannot be read); 69 restore found no display or compositor, or the
// ownership did not take; 70 out of memory; 73 export's FILE exists or cannot
// be created; 74 the history or the output cannot be read or written; 75
// another process held the history too long; 78 the file is no clipboard
// history, is damaged, or was written by a newer version.

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ClipboardHistory.h"
#include "ClipboardNames.h"
#include "ClipboardSnapshotFile.h"
#include "CommandLine.h"
#include "EntryText.h"
#include "HistoryCommandLine.h"
#include "HistoryRetentionOptions.h"
#include "HistoryStore.h"
#include "JsonView.h"
#include "ReadableView.h"
#include "Restore.h"
#include "ServingLifetime.h"
#include "SnapshotExport.h"
#include "SnapshotInput.h"

namespace {

using vesk::ClipboardHistoryEntry;
using vesk::ClipboardHistoryError;
using vesk::ClipboardHistoryReader;
using vesk::ClipboardSnapshotHelperResponse;
using vesk::history::kCommand;

// What list asks for without --limit. The bound is the largest std::int64_t, not the largest
// std::size_t, so it stays positive where it is taken as a signed 64-bit number.
constexpr std::size_t kEveryEntry = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
// What search shows unless told: the matches people look through, and what
// the index gives at once however many entries hold the words.
constexpr std::size_t kSearchLimit = 100;

// What the command line asked for. The option callbacks in main write here while the arguments are
// parsed; afterwards each subcommand gets it const and reads the fields that its own options can
// set, the rest keeping these defaults.
struct Options {
  std::string history;  // empty: the default path
  bool json = false;
  bool null = false;
  // Unset is not the same as empty: with --null alone this stays unset and checkListOptions falls
  // back on the picker format, while a given text is always the one parsed.
  std::optional<std::string> format;
  // Unset leaves the default to the subcommand: kEveryEntry for list, kSearchLimit for search. A
  // given 0 counts as set and is passed on as 0.
  std::optional<std::size_t> limit;
  std::optional<std::string> type;  // show
  // Empty means every type of the entry, so restore must test for emptiness before it filters by
  // this list.
  std::vector<std::string> types;   // restore
  // Serves two subcommands: the clipboard that restore offers on, and the selection under which
  // import records its items.
  std::string pasteboardName = "CLIPBOARD";
  bool foreground = false;
  bool force = false;
  bool all = false;
  vesk::history::Retention retention;
};

int fail(int status, const std::string& message) { return vesk::cli::fail(kCommand, status, message); }

// A failure of ours that main turns into a status and a line.
struct Refusal {
  // A sysexits value. EX_USAGE is special: main then prints the subcommand's usage line as well,
  // so it fits mistakes in the arguments and not bad data.
  int status;
  std::string message;
};

// The path the subcommand works on: --history-file when it is not empty, else the default. Main
// calls this once before the subcommand does, to have the path for its messages, so a missing
// default is refused before any operand is looked at.
std::string historyPath(const Options& options) {
  if (!options.history.empty()) return options.history;
  std::string path = vesk::defaultClipboardHistoryPath();
  if (path.empty()) {
    throw Refusal{EX_CONFIG,
                  "neither XDG_DATA_HOME nor HOME names a directory for the history; give --history-file FILE"};
  }
  return path;
}

// Maps what went wrong in the history to the exit status. Main answers the missing kind itself,
// with a fuller message, before it asks here.
int statusOf(ClipboardHistoryError::Kind kind) {
  using Kind = ClipboardHistoryError::Kind;
  switch (kind) {
    case Kind::missing:
      return EX_NOINPUT;
    case Kind::unreadable:
    case Kind::full:
      return EX_IOERR;
    case Kind::notHistory:
    case Kind::newerSchema:
    case Kind::corrupt:
      return EX_CONFIG;
    case Kind::busy:
      return EX_TEMPFAIL;
    case Kind::noSuchEntry:
      return EX_DATAERR;
  }
  // Reached only by a value that no case above returns for. The switch has no default, so a
  // compiler that warns of unhandled enumerators can point out a new kind.
  return EX_SOFTWARE;
}

// Shared by requireHistory and main, so the user reads the same words whether stat or the opening
// of the history found nothing there.
std::string noHistoryMessage(const std::string& path) {
  return "there is no history yet at " + path + " (clipboard-snapshot-keep --history records one)";
}

// The subcommands that change a history never make one: a path without one
// is said to be so before the store would make it.
void requireHistory(const std::string& path) {
  struct stat status {};
  // Only ENOENT is answered here. Any other failure of stat, such as a directory that may not be
  // searched, passes through and is left to the opening of the store to report.
  if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) throw Refusal{EX_NOINPUT, noHistoryMessage(path)};
}

// Takes a whole decimal operand or refuses it as a usage error. The subcommands parse their IDs
// before they open the history, so a mistyped one is reported without touching it.
std::int64_t parseId(std::string_view text) {
  std::int64_t id = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), id);
  // Each test catches something else. from_chars stops at the first character that is no digit, so
  // "42x" yields 42 and only the end pointer shows the rest; 9223372036854775808 is read to its
  // end but sets ec, being one too large for 64 signed bits; and from_chars by itself would take
  // the minus of "-5".
  if (!vesk::cli::isCount(text) || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size()) {
    throw Refusal{EX_USAGE, "\"" + vesk::history::oneLine(text) + "\" is no entry ID; list shows them"};
  }
  return id;
}

// Returned and not thrown, so that a caller can add to the message first, as remove does.
Refusal noSuchEntry(std::int64_t id) {
  return {EX_DATAERR, "no entry has the ID " + std::to_string(id) + " (list shows them)"};
}

// The one item an entry is.
const vesk::ClipboardSnapshotWire::Item& itemOf(const ClipboardSnapshotHelperResponse& response, std::int64_t id) {
  // Guards front() against an empty list, and against several items of which only the first would
  // be used. The reference returned points into response, so the caller must keep response alive
  // for as long as it uses the item.
  if (!response.snapshot || response.snapshot->items.size() != 1) {
    throw Refusal{EX_SOFTWARE, "entry " + std::to_string(id) + " was read back without its one item"};
  }
  return response.snapshot->items.front();
}

// Gets names and sizes from an item already in memory. Restore needs this for its message because
// its reader is closed by then; show can still ask the reader.
std::vector<vesk::ClipboardHistoryType> typesOf(const vesk::ClipboardSnapshotWire::Item& item) {
  std::vector<vesk::ClipboardHistoryType> types;
  for (const auto& representation : item.representations) {
    types.push_back({representation.type, static_cast<std::int64_t>(representation.data.size())});
  }
  return types;
}

std::string typeList(const std::vector<vesk::ClipboardHistoryType>& types) {
  std::string list;
  for (const vesk::ClipboardHistoryType& type : types) {
    // Names each type once, in the order first met. The quotes are part of what is searched for:
    // after "text/plain;charset=utf-8" has been listed, "text/plain" with its closing quote is not
    // found inside it and is still added.
    if (list.find("\"" + type.type + "\"") != std::string::npos) continue;
    if (!list.empty()) list += ", ";
    list += "\"" + type.type + "\"";
  }
  return list.empty() ? "none" : list;
}

// A failed write leaves its mark on the stream, so one test after the flush covers everything
// written before. Without it a full disk would show up only when the stream is flushed at exit,
// after a status of 0 had been chosen.
void flushOutput() {
  std::cout.flush();
  if (!std::cout) throw Refusal{EX_IOERR, "cannot write the output"};
}

// ---- list and search ----

// The terminal's width when standard output is one: COLUMNS when it is a
// number, else what the terminal says, else 80.
std::optional<std::size_t> terminalWidth() {
  // No width when the output goes to a file or a pipe, so that listLines has none to cut the lines
  // to.
  if (::isatty(STDOUT_FILENO) != 1) return std::nullopt;
  if (const char* columns = std::getenv("COLUMNS")) {
    std::size_t width = 0;
    const std::string_view text(columns);
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), width);
    // The whole value has to be a positive number: COLUMNS=120 gives 120, while "120x", "0" and an
    // empty value fall through to the terminal's own answer.
    if (parsed.ec == std::errc{} && parsed.ptr == text.data() + text.size() && width > 0) return width;
  }
  winsize size{};
  // A terminal may answer the call and still report 0 columns when its size was never set; that
  // counts as no answer and leads to 80.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Settles which of the three outputs writeEntries produces. The format stays empty for JSON and
// for people's lines and is set for picker records. List and search call this before they open the
// history, so a wrong mix of options is reported first.
void checkListOptions(const Options& options, std::optional<vesk::history::EntryFormat>& format) {
  if (options.json && (options.null || options.format)) {
    throw Refusal{EX_USAGE, "--json writes one JSON array and does not go with --null or --format"};
  }
  if (!options.null && !options.format) return;
  std::string problem;
  // The two options act separately: --null alone gets the picker format, --format alone still ends
  // its lines with a newline, and both together give the user's format with NUL ends.
  format =
      vesk::history::EntryFormat::parse(options.format.value_or(std::string(vesk::history::kPickerFormat)), problem);
  if (!format) throw Refusal{EX_USAGE, problem};
}

// One preview per entry in the same order, since writeEntries pairs the two by index. The types
// are looked up only for entries whose preview shows them, which spares the others a read of the
// history.
std::vector<std::string> previewsOf(const ClipboardHistoryReader& reader,
                                    const std::vector<ClipboardHistoryEntry>& entries) {
  std::vector<std::string> previews;
  previews.reserve(entries.size());
  for (const ClipboardHistoryEntry& entry : entries) {
    std::string types;
    if (vesk::history::showsTypes(entry)) {
      try {
        types = vesk::history::typesText(reader.types(entry.id));
      } catch (const ClipboardHistoryError& error) {
        // Removed by another process since it was listed.
        if (error.kind() != ClipboardHistoryError::Kind::noSuchEntry) throw;
        // The entry keeps its place, so the previews still match the entries by index and the
        // listing goes on. Errors of any other kind are passed on to main.
        types = "[removed]";
      }
    }
    previews.push_back(vesk::history::shownPreview(entry, types));
  }
  return previews;
}

int writeEntries(const ClipboardHistoryReader& reader, const std::vector<ClipboardHistoryEntry>& entries,
                 const Options& options, const std::optional<vesk::history::EntryFormat>& format) {
  // Taken once for the whole listing, so that all ages are counted from the same moment.
  const std::int64_t now = vesk::history::nowMilliseconds();
  if (options.json) {
    std::cout << vesk::history::entriesJson(entries) << '\n';
  } else if (format) {
    // A format that does not use the preview gets a list of empty strings of the same length:
    // previews[i] stays valid below, and no types are read for nothing.
    const std::vector<std::string> previews =
        format->usesPreview() ? previewsOf(reader, entries) : std::vector<std::string>(entries.size());
    const char end = options.null ? '\0' : '\n';
    for (std::size_t i = 0; i < entries.size(); ++i) std::cout << format->render(entries[i], now, previews[i]) << end;
  } else {
    for (const std::string& line :
         vesk::history::listLines(entries, previewsOf(reader, entries), now, terminalWidth())) {
      std::cout << line << '\n';
    }
  }
  flushOutput();
  return EX_OK;
}

int list(const Options& options, const std::vector<std::string>&) {
  std::optional<vesk::history::EntryFormat> format;
  checkListOptions(options, format);
  const ClipboardHistoryReader reader(historyPath(options));
  // The reader does the limiting, so entries beyond N are not handed over and need no preview.
  return writeEntries(reader, reader.list(options.limit.value_or(kEveryEntry)), options, format);
}

int search(const Options& options, const std::vector<std::string>& operands) {
  std::optional<vesk::history::EntryFormat> format;
  checkListOptions(options, format);
  const ClipboardHistoryReader reader(historyPath(options));
  // The front operand exists because the table in main demands exactly one for search. The
  // matching is the reader's; from here on the output takes the same path as list's.
  return writeEntries(reader, reader.search(operands.front(), options.limit.value_or(kSearchLimit)), options, format);
}

// ---- show ----

int show(const Options& options, const std::vector<std::string>& operands) {
  if (options.type && options.json) {
    throw Refusal{EX_USAGE, "--type writes the bytes alone and does not go with --json"};
  }
  const std::int64_t id = parseId(operands.front());
  const ClipboardHistoryReader reader(historyPath(options));
  // Looked up before any content, so that an unknown ID gets its own message. The entry also
  // supplies the time, selection and pinned mark for the heading below.
  const std::optional<ClipboardHistoryEntry> entry = reader.entry(id);
  if (!entry) throw noSuchEntry(id);
  if (options.type) {
    const std::optional<vesk::Bytes> bytes = reader.readType(id, *options.type);
    // No value means that the entry lacks the type. A type that is there with zero bytes passes
    // this test, writes nothing and ends with status 0.
    if (!bytes) {
      throw Refusal{EX_DATAERR, "entry " + std::to_string(id) + " has no type \"" + *options.type + "\"; it has " +
                                    typeList(reader.types(id))};
    }
    // Written by length and with no newline added, so that NUL bytes get through and a redirected
    // file holds exactly the type's bytes.
    std::cout.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    flushOutput();
    return EX_OK;
  }
  const ClipboardSnapshotHelperResponse response = reader.read(id);
  if (options.json) {
    vesk::dump::writeJsonView(response, std::cout);
  } else {
    // The heading is for people only. The JSON branch leaves it out, since a line before the JSON
    // would break a program that parses the output.
    std::cout << "entry " << id << ": copied " << vesk::history::timeText(entry->copiedAt) << " ("
              << vesk::history::ageText(entry->copiedAt, vesk::history::nowMilliseconds()) << " ago) on "
              << vesk::history::oneLine(entry->selection) << (entry->pinned ? ", pinned" : "") << '\n';
    vesk::dump::writeReadableView(response, std::cout);
  }
  flushOutput();
  return EX_OK;
}

// ---- restore ----

// The ID a picker chose: the first field (up to a blank) of the first line,
// or NUL-ended record, of standard input.
std::int64_t idFromStandardInput() {
  // Reading from a terminal would wait silently for the user to type, so this counts as a usage
  // error instead.
  if (::isatty(STDIN_FILENO) == 1) {
    throw Refusal{EX_USAGE, "no ID given, and standard input is a terminal; give ID, or pipe a line from a picker"};
  }
  std::string record;
  std::array<char, 4096> buffer{};
  // A record longer than this holds no ID we could take anyway.
  while (record.size() < 65536) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    // A signal that interrupts the read is no failure; the loop just reads again. A pipe may also
    // hand over the record in pieces, which is why they are gathered until an end mark or the end
    // of input.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Refusal{EX_IOERR, std::string("cannot read standard input: ") + std::strerror(errno)};
    if (got == 0) break;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    // The length 2 is needed: built from the literal alone, the view would stop at the NUL inside
    // it and only newlines would end a record.
    const std::size_t end = piece.find_first_of(std::string_view("\n\0", 2));
    // With no end mark in the piece, end is npos and the whole piece is added. What follows a mark
    // is dropped, so only the first record counts even if several were piped in.
    record.append(piece.substr(0, end));
    if (end != std::string_view::npos) break;
  }
  // The record "42\tsome text" gives start 0 and end 2, thus the field "42". Carriage return
  // counts as a blank, so a line ending in "\r\n" works too. An empty record, as from a picker
  // that was left without a choice, finds no start.
  const std::size_t start = record.find_first_not_of(" \t\r");
  if (start == std::string::npos) {
    throw Refusal{EX_DATAERR, "standard input holds no entry ID (was nothing chosen?)"};
  }
  const std::size_t end = record.find_first_of(" \t\r", start);
  const std::string field = record.substr(start, end == std::string::npos ? std::string::npos : end - start);
  try {
    // parseId refuses with EX_USAGE, which would make main print the usage line. Here the command
    // line was right and the piped data wrong, so the refusal is replaced by one with EX_DATAERR.
    return parseId(field);
  } catch (const Refusal&) {
    throw Refusal{EX_DATAERR, "the first field of standard input, \"" + vesk::history::oneLine(field) +
                                  "\", is no entry ID; list shows them"};
  }
}

int restore(const Options& options, const std::vector<std::string>& operands) {
  // The ID is settled before the history is opened, so waiting for someone to choose in a picker
  // keeps nothing of it open.
  const std::int64_t id = operands.empty() ? idFromStandardInput() : parseId(operands.front());
  // A reader that closes its end early is no reason to die.
  std::signal(SIGPIPE, SIG_IGN);
  vesk::cli::raiseDescriptorLimit();
  // Read whole, and the history closed, before serving: a detached server
  // holds nothing of it open.
  const ClipboardSnapshotHelperResponse response = [&] {
    const ClipboardHistoryReader reader(historyPath(options));
    if (!reader.entry(id)) throw noSuchEntry(id);
    return reader.read(id);
  }();
  const auto& item = itemOf(response, id);
  // Every type asked for is checked before anything is offered: one that the entry lacks refuses
  // the whole restore, instead of offering the others without a word.
  for (const std::string& type : options.types) {
    if (std::none_of(item.representations.begin(), item.representations.end(),
                     [&](const auto& representation) { return representation.type == type; })) {
      throw Refusal{EX_DATAERR,
                    "entry " + std::to_string(id) + " has no type \"" + type + "\"; it has " + typeList(typesOf(item))};
    }
  }
  // The fields are set by position. The offers start empty and are filled below, and the note
  // stays unset unless the clipboard's name is an uncommon one.
  vesk::restore::RestoreRequest request{options.pasteboardName, {}, options.foreground, std::nullopt};
  for (const auto& representation : item.representations) {
    // Walks the entry's types, not the options, so the offers keep the entry's order whatever the
    // order of --type, and a --type given twice does not offer its type twice.
    if (options.types.empty() ||
        std::find(options.types.begin(), options.types.end(), representation.type) != options.types.end()) {
      request.offers.push_back({representation.type, representation.data});
    }
  }
  // Only an entry with no types at all gets here: when --type was given, the check above has
  // already found each of those types in the item.
  if (request.offers.empty()) throw Refusal{EX_DATAERR, "entry " + std::to_string(id) + " has no types to offer"};
  if (const auto note = vesk::cli::uncommonClipboardNameNote(options.pasteboardName)) {
    request.ownedNote = std::string(kCommand) + ": " + *note;
  }
  try {
    // The result is the exit status as it stands. A refusal is turned into ours, so that main
    // prints it in the same form as the others.
    return vesk::restore::restoreOnSystemClipboard(request);
  } catch (const vesk::restore::RestoreRefusal& refusal) {
    throw Refusal{refusal.status, refusal.message};
  }
}

// ---- export and import ----

int exportEntry(const Options& options, const std::vector<std::string>& operands) {
  const std::int64_t id = parseId(operands[0]);
  const std::string& file = operands[1];
  try {
    // Asked before the entry is read, so an unsuitable FILE is refused without opening the
    // history. A refusal from here or from exportSnapshot ends in the catch below, while
    // noSuchEntry's passes it and goes straight to main.
    vesk::history::checkExportDestination(file, options.force);
    const ClipboardSnapshotHelperResponse response = [&] {
      const ClipboardHistoryReader reader(historyPath(options));
      if (!reader.entry(id)) throw noSuchEntry(id);
      return reader.read(id);
    }();
    vesk::history::exportSnapshot(response, file, options.force);
  } catch (const vesk::history::ExportRefusal& refusal) {
    throw Refusal{refusal.status, refusal.message};
  }
  return EX_OK;
}

int importFile(const Options& options, const std::vector<std::string>& operands) {
  const std::string& file = operands.front();
  if (vesk::cli::isTerminalInput(file)) throw Refusal{EX_USAGE, vesk::cli::kTerminalInputRefusal};
  const std::string name = vesk::cli::inputName(file);
  ClipboardSnapshotHelperResponse response;
  try {
    // The two errors get different statuses: a file that cannot be read is EX_NOINPUT, one that
    // was read but does not decode is EX_DATAERR.
    response = vesk::cli::readSnapshotInput(file);
  } catch (const vesk::ClipboardSnapshotFileError& error) {
    throw Refusal{EX_NOINPUT, error.what()};
  } catch (const vesk::platform::DecodingError& error) {
    throw Refusal{EX_DATAERR, name + " is not a valid snapshot: " + error.what()};
  }
  // A file can decode well and still hold no snapshot: it may carry the failure the helper
  // reported, which is then passed on in the message, or neither of the two.
  if (!response.snapshot) {
    if (response.failure) throw Refusal{EX_DATAERR, vesk::cli::holdsFailureMessage(name, *response.failure)};
    throw Refusal{EX_DATAERR, name + " holds no snapshot"};
  }
  // Opened only once the input has proved to be a snapshot, so a bad FILE does not create a
  // history. There is no requireHistory here, unlike in pin, unpin, delete and clear: import may
  // be the first to record something.
  vesk::history::HistoryStore store(historyPath(options));
  const auto& items = response.snapshot->items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Each item is recorded by itself, with its own time and with the retention limits that the
    // import options may have changed.
    const auto recorded =
        store.record(items[i], options.pasteboardName, vesk::history::nowMilliseconds(), options.retention);
    // Nothing comes back for an item without types. That is told on standard error, to keep
    // standard output to one ID per line, and the status stays 0. Items are counted from 0 in the
    // message.
    if (recorded) {
      std::cout << recorded->id << '\n';
    } else {
      std::cerr << kCommand << ": item " << i << " of " << name << " has no types; it is not recorded\n";
    }
  }
  flushOutput();
  return EX_OK;
}

// ---- changes ----

int setPinned(const Options& options, const std::vector<std::string>& operands, bool pinned) {
  // The ID is parsed first, then the history must exist, and only then is the store opened, since
  // opening it would make a missing history.
  const std::int64_t id = parseId(operands.front());
  const std::string path = historyPath(options);
  requireHistory(path);
  vesk::history::HistoryStore store(path);
  if (!store.setPinned(id, pinned)) throw noSuchEntry(id);
  return EX_OK;
}

// The table in main holds plain function pointers with two parameters, so pin and unpin need a
// function each to supply the third argument of setPinned.
int pin(const Options& options, const std::vector<std::string>& operands) { return setPinned(options, operands, true); }
int unpin(const Options& options, const std::vector<std::string>& operands) {
  return setPinned(options, operands, false);
}

int remove(const Options& options, const std::vector<std::string>& operands) {
  std::vector<std::int64_t> ids;
  // All operands are parsed before the store is opened, so a malformed ID anywhere in the list
  // ends the command before a single entry is looked up.
  for (const std::string& operand : operands) ids.push_back(parseId(operand));
  const std::string path = historyPath(options);
  requireHistory(path);
  vesk::history::HistoryStore store(path);
  // All or nothing: an ID mistyped among others removes none of them.
  for (const std::int64_t id : ids) {
    // Checks the whole list before the one call that removes. For "delete 5 6 99" with no entry
    // 99, the loop throws at 99 and both 5 and 6 remain. An ID given twice passes twice, as
    // nothing is removed in between.
    if (!store.reader().entry(id)) {
      Refusal refusal = noSuchEntry(id);
      refusal.message += "; nothing was deleted";
      throw refusal;
    }
  }
  store.remove(ids);
  return EX_OK;
}

int clear(const Options& options, const std::vector<std::string>&) {
  const std::string path = historyPath(options);
  // Without this, clearing a mistyped path would leave a new, empty history there and report
  // success.
  requireHistory(path);
  vesk::history::HistoryStore store(path);
  store.clear(options.all);
  return EX_OK;
}

int stats(const Options& options, const std::vector<std::string>&) {
  const std::string path = historyPath(options);
  // Needs no requireHistory: stats opens only a reader, and main turns a missing history into the
  // usual message.
  const ClipboardHistoryReader reader(path);
  const vesk::ClipboardHistoryStats counted = reader.stats();
  if (options.json) {
    // The ordered variant writes the keys in the order given here; the plain json type would sort
    // them by name.
    const nlohmann::ordered_json json{{"path", path},
                                      {"entries", counted.entries},
                                      {"pinnedEntries", counted.pinnedEntries},
                                      {"distinctContents", counted.distinctContents},
                                      {"distinctBytes", counted.distinctBytes},
                                      {"fileBytes", counted.fileBytes}};
    // One line without indentation, with characters beyond ASCII left as they are. A path may hold
    // bytes that are not UTF-8; the replace handler writes U+FFFD for them, where the default
    // handler would throw.
    std::cout << json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  } else {
    // Gives the exact count and the short form side by side, since the short one is rounded for
    // reading.
    const auto sized = [](std::int64_t bytes) {
      return std::to_string(bytes) + " bytes (" + vesk::history::sizeText(bytes) + ")";
    };
    std::cout << "history:            " << vesk::history::oneLine(path) << '\n'
              << "entries:            " << counted.entries << '\n'
              << "pinned:             " << counted.pinnedEntries << '\n'
              << "distinct contents:  " << counted.distinctContents << '\n'
              << "distinct bytes:     " << sized(counted.distinctBytes) << '\n'
              << "file size:          " << sized(counted.fileBytes) << '\n';
  }
  flushOutput();
  return EX_OK;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything of ours is open: what is open now is the caller's, for a
  // detached restore to close.
  vesk::cli::recordInheritedDescriptors();
  // Everything we create is ours alone: the history 0600 in a 0700
  // directory, exported files 0600.
  ::umask(077);

  // The callbacks below keep references to this object and its fields, so it has to be declared
  // before them and outlive the parsing.
  Options options;
  // Makes the callback for an option without a value. The inner closure refers to the field itself
  // and not to the parameter, so it stays valid after this call returns. Returning true accepts
  // the option.
  const auto flag = [](bool& set) {
    return [&set](std::string_view) {
      set = true;
      return true;
    };
  };
  // Used in two places, before the subcommand and among each subcommand's options; both copies
  // write the same field.
  const vesk::cli::Option history{"history-file", "FILE",
                                  "the history to use (default $XDG_DATA_HOME/vesk-clipboard-snapshot/history.sqlite)",
                                  [&](std::string_view path) {
                                    options.history = path;
                                    return true;
                                  },
                                  "needs the history's path"};
  const vesk::cli::Option json{"json", "", "write JSON for programs", flag(options.json)};
  const vesk::cli::Option null{"null", "", "picker records ended by NUL, not newline (default format {id}\\t{preview})",
                               flag(options.null)};
  const vesk::cli::Option format{"format", "FMT",
                                 "one line per entry of FMT: {id} {age} {time} {selection} {types} {size} {pinned} "
                                 "{preview}, \\t, \\n",
                                 [&](std::string_view text) {
                                   options.format = text;
                                   return true;
                                 }};
  const vesk::cli::Option limit{"limit", "N", "at most N entries, newest first (default: list every one, search 100)",
                                [&](std::string_view text) {
                                  std::size_t count = 0;
                                  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), count);
                                  // Stored before it is judged, which does no harm: returning
                                  // false refuses the value, and main then returns before a
                                  // subcommand could read it. The tests are those of parseId, so
                                  // "10x" and a number too large for std::size_t are refused,
                                  // while 0 is accepted.
                                  options.limit = count;
                                  return vesk::cli::isCount(text) && parsed.ec == std::errc{} &&
                                         parsed.ptr == text.data() + text.size();
                                },
                                "needs a count (decimal digits)"};
  const vesk::cli::Option pasteboardName{"pasteboard-name", "NAME",
                                         "clipboard (the default), primary, secondary, or on X11 any selection",
                                         [&](std::string_view name) {
                                           options.pasteboardName = vesk::cli::standardClipboardName(name);
                                           return true;
                                         }};
  const vesk::cli::Option primary{"primary", "", "the same as --pasteboard-name primary", [&](std::string_view) {
                                    // Writes the same field as --pasteboard-name, so of the two
                                    // the one handled later decides.
                                    options.pasteboardName = "PRIMARY";
                                    return true;
                                  }};

  std::vector<vesk::cli::Option> importOptions{history, pasteboardName};
  // The retention options write into options.retention, which importFile hands to the store with
  // each item. They are moved out of a temporary list that lives until the loop ends.
  for (vesk::cli::Option& option : vesk::history::retentionOptions(options.retention)) {
    importOptions.push_back(std::move(option));
  }
  using vesk::history::kAnyNumber;
  // The last two numbers of each row are the fewest and most operands, and the functions rely on
  // them: export uses operands[0] and operands[1] untested because its row says 2 and 2, while
  // restore must test for none because its row allows 0. The invocation points into this list, so
  // the list must outlive it.
  const std::vector<vesk::history::Subcommand> subcommands{
      {"list",
       "",
       "the entries, newest first: ID, age, types, size, preview",
       "Lists the history's entries, newest first: for people their ID (* when pinned),\n"
       "age, number of types, size and a one-line preview of their text (or of their\n"
       "types), cut to the terminal's width on a terminal; --json for programs;\n"
       "--format and --null for pickers, e.g.\n"
       "  clipboard-snapshot-history list --null | fzf --read0 --delimiter '\\t' --with-nth 2.. |\n"
       "      clipboard-snapshot-history restore",
       {history, json, null, format, limit},
       0,
       0},
      {"search",
       "TEXT",
       "the entries whose text holds every word of TEXT, as list shows them",
       "Lists the newest 100 entries (or --limit N) whose text holds every word of TEXT\n"
       "(in any case; the last word also as the start of a word when fewer hold it\n"
       "whole), newest first, as list shows them.",
       {history, json, null, format, limit},
       1,
       1},
      {"show",
       "ID",
       "what entry ID holds, as clipboard-snapshot-dump shows a snapshot",
       "Shows entry ID: when and where it was copied, then every type with its size\n"
       "and a preview, as clipboard-snapshot-dump shows a snapshot (--json: its JSON\n"
       "view). With --type, writes that type's bytes alone instead, e.g.\n"
       "  clipboard-snapshot-history show 42 --type image/png > picture.png",
       {history,
        json,
        {"type", "TYPE", "write the bytes of TYPE alone, nothing else",
         [&](std::string_view type) {
           // Replaces an earlier value, since show writes the bytes of a single type; restore's
           // option of the same name adds to a list instead.
           options.type = type;
           return true;
         }}},
       1,
       1},
      {"restore",
       "[ID]",
       "offer entry ID on a clipboard again, every type with exactly its bytes",
       "Offers entry ID on a clipboard again, every type (or those of --type) with\n"
       "exactly its bytes, until another client takes the clipboard or SIGTERM or\n"
       "SIGINT arrive; from a detached child unless --foreground. Without ID, the ID\n"
       "is the first field of the first line (or NUL-ended record) of standard input,\n"
       "as a picker prints it.",
       {history,
        pasteboardName,
        primary,
        {"type", "TYPE", "offer only this of the entry's types; repeat it for more",
         [&](std::string_view type) {
           options.types.emplace_back(type);
           return true;
         },
         "needs a value", /*repeatable=*/true},
        {"foreground", "", "serve from this process instead of a detached child", flag(options.foreground)}},
       0,
       1},
      {"export",
       "ID FILE",
       "write entry ID to FILE as a snapshot file (- for standard output)",
       "Writes entry ID to FILE as a snapshot file of one item, as the helper writes\n"
       "them, for clipboard-snapshot-dump and clipboard-snapshot-restore. FILE gets\n"
       "mode 0600 and is never replaced unless --force, and then atomically; FILE - is\n"
       "standard output, which must not be a terminal.",
       {history, {"force", "", "replace FILE if it is a regular file", flag(options.force)}},
       2,
       2},
      {"import", "FILE", "record each item of the snapshot FILE as an entry; prints their IDs",
       "Records each item of the snapshot FILE as an entry copied now (on CLIPBOARD\n"
       "unless --pasteboard-name), and prints each entry's ID; an item equal to an\n"
       "entry moves that entry to the top. Then evicts what the history no longer\n"
       "keeps, as the keeper does. FILE - reads the snapshot from standard input.",
       importOptions, 1, 1},
      {"pin",
       "ID",
       "keep entry ID whatever the history's limits",
       "Pins entry ID: no limit ever evicts it.",
       {history},
       1,
       1},
      {"unpin", "ID", "let the history's limits evict entry ID again", "Unpins entry ID.", {history}, 1, 1},
      {"delete",
       "ID...",
       "remove the entries",
       "Removes the entries, all of them or, if one ID has none, none.",
       {history},
       1,
       kAnyNumber},
      {"clear",
       "",
       "remove every entry but the pinned ones (with --all, those too)",
       "Removes every entry that is not pinned, or with --all every entry.",
       {history, {"all", "", "remove the pinned entries too", flag(options.all)}},
       0,
       0},
      {"stats",
       "",
       "how many entries, pinned ones and distinct contents, and their size",
       "Counts the entries, the pinned ones and the distinct contents they hold, and\n"
       "says the size of those contents and of the history's file.",
       {history, json},
       0,
       0},
  };

  // The option callbacks run in here, so options is complete once this returns with a subcommand.
  const vesk::history::Invocation invocation = vesk::history::parseHistoryCommandLine(subcommands, history, argc, argv);
  if (invocation.subcommand == nullptr) return invocation.status;
  using Run = int (*)(const Options&, const std::vector<std::string>&);
  // Pairs each name in the table above with its function. The size is written out, so a new row
  // needs a larger number here.
  static constexpr std::array<std::pair<std::string_view, Run>, 11> kRuns{{
      {"list", list},
      {"search", search},
      {"show", show},
      {"restore", restore},
      {"export", exportEntry},
      {"import", importFile},
      {"pin", pin},
      {"unpin", unpin},
      {"delete", remove},
      {"clear", clear},
      {"stats", stats},
  }};
  // The result is used below without a test for the end, which holds as long as each name in
  // subcommands has its row in kRuns. Add a new subcommand to both.
  const auto run = std::find_if(kRuns.begin(), kRuns.end(),
                                [&](const auto& known) { return known.first == invocation.subcommand->name; });
  // Declared outside the try so that the handler for a missing history can name the path; filled
  // inside it because historyPath may itself throw a Refusal.
  std::string path;
  try {
    path = historyPath(options);
    return run->second(options, invocation.operands);
  } catch (const Refusal& refusal) {
    // A usage error also shows how the subcommand is called; every other refusal is a single line
    // with its own status.
    if (refusal.status == EX_USAGE) return vesk::history::usageError(*invocation.subcommand, refusal.message);
    return fail(refusal.status, refusal.message);
  } catch (const ClipboardHistoryError& error) {
    if (error.kind() == ClipboardHistoryError::Kind::missing) return fail(EX_NOINPUT, noHistoryMessage(path));
    return fail(statusOf(error.kind()), error.what());
  } catch (const std::bad_alloc&) {
    // Has to stand before the handler for std::exception, from which bad_alloc derives; otherwise
    // that one would catch it and print the library's own text.
    return fail(EX_SOFTWARE, "out of memory");
  } catch (const std::exception& error) {
    return fail(EX_SOFTWARE, error.what());
  }
}
