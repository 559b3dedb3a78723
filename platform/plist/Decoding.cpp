/*
 * Turns object references in a binary property list into checked values for the keyed container
 * templates. A dictionary is opened, its keys are checked once, and then each requested field is
 * looked up to get a reference, which goes to a leaf decoder or is opened as a nested container.
 * The reader is the shared state: it resolves references and holds the budget that opening
 * containers and checking keys draw on. Paths stay as linked stack steps and become text only when
 * an error is raised.
 */
#include "Decoding.h"

namespace vesk::platform {

namespace {

// A null path stands for the top-level value; the empty string returned for it is what
// DecodingError words as "the top-level value".
std::string render(const CodingPathStep* path) { return path == nullptr ? std::string() : path->render(); }

[[noreturn]] void typeMismatch(const CodingPathStep* path, std::string_view expected, decoding::Kind found) {
  throw DecodingError(
      DecodingError::Kind::typeMismatch, render(path),
      "expected " + std::string(expected) + " but found " + std::string(BinaryPropertyListReader::describe(found)));
}

}  // namespace

// The base class is initialized before the members, so the message is built from codingPath and
// reason before they are moved from.
DecodingError::DecodingError(Kind kind, std::string codingPath, std::string reason)
    : std::runtime_error(std::string(kindName(kind)) + " at " +
                         (codingPath.empty() ? std::string("the top-level value") : codingPath) + ": " + reason),
      kind_(kind),
      codingPath_(std::move(codingPath)),
      reason_(std::move(reason)) {}

std::string_view kindName(DecodingError::Kind kind) noexcept {
  switch (kind) {
    case DecodingError::Kind::typeMismatch:
      return "typeMismatch";
    case DecodingError::Kind::keyNotFound:
      return "keyNotFound";
    case DecodingError::Kind::valueNotFound:
      return "valueNotFound";
    case DecodingError::Kind::dataCorrupted:
      return "dataCorrupted";
  }
  // Reached only by a value outside the enumerators; leaving out a default case lets compilers
  // warn when a new kind is not handled.
  return "unknown";
}

namespace decoding {

OpenedContainer openContainer(BinaryPropertyListReader& reader, std::uint64_t reference, Kind kind,
                              const CodingPathStep* path, const OpenContainer* parent) {
  const std::string_view expected = BinaryPropertyListReader::describe(kind);
  const BinaryPropertyListReader::Object object = reader.object(reference, path);
  // Null is tested before the general kind check, which would otherwise report it as typeMismatch
  // instead of valueNotFound.
  if (object.kind == Kind::null) {
    throw DecodingError(DecodingError::Kind::valueNotFound, render(path),
                        "expected " + std::string(expected) + " but found null");
  }
  if (object.kind != kind) typeMismatch(path, expected, object.kind);
  // The outermost container has depth 1, so a parent at 512 gives 513 and is refused, while 512
  // itself is accepted.
  const std::size_t depth = parent == nullptr ? 1 : parent->depth + 1;
  if (depth > kMaximumDecodingDepth) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, render(path),
                        "containers nest more than " + std::to_string(kMaximumDecodingDepth) + " levels deep");
  }
  // Only ancestors are compared, so two siblings may share one object. The depth check above
  // limits this walk to 511 steps.
  for (const OpenContainer* open = parent; open != nullptr; open = open->parent) {
    if (open->object == reference) {
      throw DecodingError(DecodingError::Kind::dataCorrupted, render(path),
                          "the value refers back to a container that holds it (a reference cycle)");
    }
  }
  // Reading the container costs its references, each time it is opened.
  reader.spend(object.count, path);
  // The result keeps the parent pointer, so the parent's OpenContainer must stay in place for as
  // long as this one is used.
  return {object, {parent, reference, depth}};
}

DictionaryKeys checkKeys(BinaryPropertyListReader& reader, const BinaryPropertyListReader::Object& dictionary,
                         const CodingPathStep* dictionaryPath) {
  DictionaryKeys keys;
  // Decided before the loop, so that objects[i] stays within the array: 8 entries are kept, 9 are
  // not.
  keys.kept = dictionary.count <= DictionaryKeys::kKept;
  for (std::size_t i = 0; i < dictionary.count; ++i) {
    const BinaryPropertyListReader::Object key = reader.object(reader.reference(dictionary, i), dictionaryPath);
    if (key.kind != Kind::asciiString && key.kind != Kind::utf16String) {
      throw DecodingError(DecodingError::Kind::dataCorrupted, render(dictionaryPath),
                          "a key is " + std::string(BinaryPropertyListReader::describe(key.kind)) + ", not a string");
    }
    // A UTF-16 count is in code units of two bytes, so 5 units cost 10. The charge comes before
    // the text is scanned.
    reader.spend(key.kind == Kind::utf16String ? 2 * key.count : key.count, dictionaryPath);
    if (!reader.stringIsWellFormed(key)) {
      throw DecodingError(DecodingError::Kind::dataCorrupted, render(dictionaryPath),
                          key.kind == Kind::asciiString ? "a key in an ASCII string holds a byte that is not ASCII"
                                                        : "a key in a UTF-16 string holds an unpaired surrogate");
    }
    if (keys.kept) keys.objects[i] = key;
  }
  return keys;
}

std::optional<std::uint64_t> findEntry(BinaryPropertyListReader& reader,
                                       const BinaryPropertyListReader::Object& dictionary, const DictionaryKeys& keys,
                                       std::string_view key, const CodingPathStep* dictionaryPath,
                                       const CodingPathStep& keyPath) {
  std::optional<std::uint64_t> value;
  // The loop runs on after a match, because stopping there would miss a duplicate key.
  for (std::size_t i = 0; i < dictionary.count; ++i) {
    const BinaryPropertyListReader::Object candidate =
        keys.kept ? keys.objects[i] : reader.object(reader.reference(dictionary, i), dictionaryPath);
    if (!reader.stringEquals(candidate, key)) continue;
    if (value) {
      throw DecodingError(DecodingError::Kind::dataCorrupted, keyPath.render(),
                          "the key \"" + std::string(key) + "\" occurs more than once");
    }
    // The references hold all keys first, then all values in the same order: with 3 entries, the
    // key at 1 has its value at 4.
    value = reader.reference(dictionary, dictionary.count + i);
  }
  return value;
}

// Kept apart from the leaf decoders so that the caller chooses what null means: an error for a
// required read, absence for an optional one.
bool isNull(BinaryPropertyListReader& reader, std::uint64_t reference, const CodingPathStep& path) {
  return reader.object(reference, &path).kind == Kind::null;
}

void keyNotFound(const CodingPathStep& path, std::string_view key) {
  throw DecodingError(DecodingError::Kind::keyNotFound, path.render(),
                      "no value for the key \"" + std::string(key) + "\"");
}

void valueNotFound(const CodingPathStep& path, std::string_view expected) {
  throw DecodingError(DecodingError::Kind::valueNotFound, path.render(),
                      "expected " + std::string(expected) + " but found null");
}

std::int64_t decodeInteger(BinaryPropertyListReader& reader, std::uint64_t reference, const CodingPathStep& path) {
  const BinaryPropertyListReader::Object object = reader.object(reference, &path);
  if (object.kind != Kind::integer) typeMismatch(&path, "an integer", object.kind);
  return reader.integer(object, &path);
}

// Either string kind is accepted because the same field may be stored as ASCII or UTF-16 depending
// on its text, as the encoder here does.
std::string decodeString(BinaryPropertyListReader& reader, std::uint64_t reference, const CodingPathStep& path) {
  const BinaryPropertyListReader::Object object = reader.object(reference, &path);
  if (object.kind != Kind::asciiString && object.kind != Kind::utf16String) {
    typeMismatch(&path, "a string", object.kind);
  }
  return reader.string(object, &path);
}

Bytes decodeData(BinaryPropertyListReader& reader, std::uint64_t reference, const CodingPathStep& path) {
  const BinaryPropertyListReader::Object object = reader.object(reference, &path);
  if (object.kind != Kind::data) typeMismatch(&path, "a data object", object.kind);
  return reader.data(object, &path);
}

}  // namespace decoding

}  // namespace vesk::platform
