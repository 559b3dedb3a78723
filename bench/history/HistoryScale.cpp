// A clipboard history at scale, made and measured through the store's own
// interface (HistoryStore::record, ClipboardHistoryReader): nothing here
// writes a row itself, so what is measured is what the keeper and the
// history command do.
//
//   history_scale generate STORE [--entries N] [--seed S]
//     Records copies into STORE until it holds N entries (default
//     1,000,000): short text of a few words as a text editor offers it (the
//     text under six X11 and MIME names), text with HTML as a browser offers
//     a copy of part of a page (ten types), and, one copy in 1000, a 1 MiB
//     PNG drawn from 50 distinct ones (alone, or with the page's address),
//     so that equal copies move an entry to the top and equal bytes are
//     shared. Words are drawn from a vocabulary of 20,000 made-up words with
//     Zipf's law, like a language's. Writes STORE.words: words of rank 1,
//     10, 100, 1000 and 10000, one that is in no entry, the first two
//     letters of the commonest and two words together, to search for.
//     Prints its rate as it goes and record()'s median at the end.
//
//   history_scale measure STORE [--runs R]
//     In-process figures, each the median of R runs (default 30): opening a
//     reader, list(100), search(word, 100) for the words of STORE.words,
//     stats(), reading an image entry whole, record() of a new short text
//     into the store (its retention at the store's size, so that each record
//     also evicts the oldest entry, as a full history does), and record() of
//     a copy equal to a recent entry, which moves it up.
//
//   history_scale hold STORE
//     Keeps STORE open for writing until its standard input ends, as a
//     running keeper does, while the history command is timed.
//
// generate and measure print one line per figure: "name<TAB>median
// ms<TAB>min ms<TAB>max ms<TAB>note" for bench/history-scale to gather.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "ClipboardHistory.h"
#include "HistoryStore.h"

namespace {

using Clock = std::chrono::steady_clock;
using Item = vesk::ClipboardSnapshotWire::Item;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

vesk::Bytes bytesOf(const std::string& text) { return vesk::Bytes(text.begin(), text.end()); }

// Made-up words of two to four syllables, the same for every seed: the
// search probes name them.
std::vector<std::string> makeVocabulary(std::size_t count) {
  static const char* const kOnsets[] = {"b",  "c",  "d",  "f",  "g",  "h",  "j",  "k",  "l",  "m",  "n",
                                        "p",  "r",  "s",  "t",  "v",  "w",  "z",  "br", "ch", "dr", "fl",
                                        "gr", "kl", "pr", "sh", "st", "th", "tr", "qu", "sp", "sn"};
  static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ai", "ea", "ou", "io", "y"};
  static const char* const kCodas[] = {"", "", "", "n", "r", "s", "t", "l", "m", "x", "nd", "rk"};
  std::mt19937_64 bits(1);
  std::vector<std::string> words;
  std::unordered_set<std::string> seen;  // distinct words only: a rank names one word
  words.reserve(count);
  while (words.size() < count) {
    std::string word;
    const auto syllables = 2 + bits() % 3;
    for (std::uint64_t s = 0; s < syllables; ++s) {
      word += kOnsets[bits() % std::size(kOnsets)];
      word += kVowels[bits() % std::size(kVowels)];
      word += kCodas[bits() % std::size(kCodas)];
    }
    if (seen.insert(word).second) words.push_back(std::move(word));
  }
  return words;
}

// Copies as applications offer them.
class Copies {
 public:
  explicit Copies(std::uint64_t seed) : bits_(seed), vocabulary_(makeVocabulary(20000)) {
    // Zipf's law (s = 1): the word of rank r is drawn in proportion to 1/r.
    std::vector<double> weights;
    for (std::size_t r = 1; r <= vocabulary_.size(); ++r) weights.push_back(1.0 / static_cast<double>(r));
    zipf_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    for (int i = 0; i < 50; ++i) images_.push_back(png(static_cast<std::uint64_t>(i)));
    for (int i = 0; i < 500; ++i) {
      pages_.push_back("https://" + word() + ".example/" + word() + "/" + word() + "-" + std::to_string(i));
    }
  }

  const std::vector<std::string>& vocabulary() const { return vocabulary_; }

  Item next() {
    if (bits_() % 1000 == 0) return image();
    if (bits_() % 10 < 3) return html();
    return text();
  }

  Item shortText() {
    Item item;
    addText(item, sentence(1 + bits_() % 5));
    return item;
  }

 private:
  std::string word() { return vocabulary_[zipf_(bits_)]; }

  std::string sentence(std::uint64_t words) {
    std::string text;
    for (std::uint64_t i = 0; i < words; ++i) {
      if (!text.empty()) text += ' ';
      text += word();
    }
    return text;
  }

  // A text editor's or terminal's copy on X11: the same UTF-8 bytes under
  // every text name it offers.
  static void addText(Item& item, const std::string& text) {
    for (const char* type :
         {"UTF8_STRING", "COMPOUND_TEXT", "TEXT", "STRING", "text/plain;charset=utf-8", "text/plain"}) {
      item.representations.push_back({type, bytesOf(text)});
    }
  }

  Item text() {
    Item item;
    addText(item, sentence(1 + bits_() % 8));
    return item;
  }

  // A browser's copy of part of a page: the markup, its context, the
  // selection's offsets, the text, and the page's address.
  Item html() {
    const std::string text = sentence(8 + bits_() % 40);
    const std::string& page = pages_[bits_() % pages_.size()];
    std::string markup = "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"><p class=\"" + word() +
                         "\">" + text + "</p>";
    Item item;
    item.representations.push_back({"text/html", bytesOf(markup)});
    item.representations.push_back(
        {"text/_moz_htmlcontext", bytesOf("<html><body><div id=\"main\"><article>" + page.substr(0, 20))});
    item.representations.push_back({"text/_moz_htmlinfo", bytesOf("0,0")});
    for (const char* type :
         {"UTF8_STRING", "COMPOUND_TEXT", "TEXT", "STRING", "text/plain;charset=utf-8", "text/plain"}) {
      item.representations.push_back({type, bytesOf(text)});
    }
    item.representations.push_back({"text/x-moz-url-priv", bytesOf(page)});
    return item;
  }

  // An image copied alone (equal copies move its entry up) or from a page
  // (its bytes shared by entries that differ in the address).
  Item image() {
    Item item;
    item.representations.push_back({"image/png", images_[bits_() % images_.size()]});
    if (bits_() % 2 == 0)
      item.representations.push_back({"text/x-moz-url-priv", bytesOf(pages_[bits_() % pages_.size()])});
    return item;
  }

  // 1 MiB starting as a PNG does, the rest incompressible as a PNG's
  // compressed data is.
  static vesk::Bytes png(std::uint64_t n) {
    vesk::Bytes bytes(std::size_t{1} << 20);
    std::mt19937_64 noise(1000 + n);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t word = noise();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::memcpy(bytes.data(), kSignature, sizeof kSignature);
    return bytes;
  }

  std::mt19937_64 bits_;
  std::vector<std::string> vocabulary_;
  std::discrete_distribution<std::size_t> zipf_;
  std::vector<vesk::Bytes> images_;
  std::vector<std::string> pages_;
};

// Keeps everything generated: the measure is of a store that holds it all.
vesk::history::Retention keepAll() {
  vesk::history::Retention retention;
  retention.maxEntries = std::int64_t{1} << 40;
  retention.maxBytes = std::int64_t{1} << 50;
  return retention;
}

int generate(const std::string& store, std::int64_t entries, std::uint64_t seed) {
  Copies copies(seed);
  {
    std::ofstream words(store + ".words");
    for (std::size_t rank : {1u, 10u, 100u, 1000u, 10000u})
      words << "rank" << rank << '\t' << copies.vocabulary()[rank - 1] << '\n';
    words << "none\tzzqxjv\n";
    // What a person types on the way to a word: its first two letters, a
    // prefix of many words; and two words, both required.
    words << "prefix2\t" << copies.vocabulary()[0].substr(0, 2) << '\n';
    words << "two_words\t" << copies.vocabulary()[0] << ' ' << copies.vocabulary()[9] << '\n';
  }
  vesk::history::HistoryStore history(store);
  const vesk::history::Retention retention = keepAll();
  std::int64_t have = history.reader().stats().entries;
  const std::int64_t start = have;
  // Copies a minute apart before now: the newest is recorded last.
  std::int64_t copiedAt = vesk::history::nowMilliseconds() - (entries - have) * 60000;
  std::vector<double> times;
  std::vector<double> batch;
  std::int64_t records = 0;
  std::int64_t moved = 0;
  const auto begin = Clock::now();
  auto lap = begin;
  while (have < entries) {
    const Item item = copies.next();
    const auto before = Clock::now();
    const auto recorded = history.record(item, "CLIPBOARD", copiedAt, retention);
    const double ms = millisecondsSince(before);
    times.push_back(ms);
    batch.push_back(ms);
    ++records;
    copiedAt += 60000;
    if (recorded && recorded->added) {
      ++have;
    } else {
      ++moved;
    }
    if (records % 100000 == 0) {
      const double seconds = std::chrono::duration<double>(Clock::now() - lap).count();
      std::fprintf(
          stderr,
          "history_scale: %lld entries, %lld records: last 100000 in %.1f s, record() median %.3f ms p99 %.3f ms\n",
          static_cast<long long>(have), static_cast<long long>(records), seconds, median(batch), quantile(batch, 0.99));
      batch.clear();
      lap = Clock::now();
    }
  }
  const double total = std::chrono::duration<double>(Clock::now() - begin).count();
  std::printf("generate.entries\t%lld\n", static_cast<long long>(have - start));
  std::printf("generate.records\t%lld\n", static_cast<long long>(records));
  std::printf("generate.moved\t%lld\n", static_cast<long long>(moved));
  std::printf("generate.seconds\t%.1f\n", total);
  std::printf("generate.record_ms\t%.4f\t%.4f\t%.4f\tp99 %.3f ms; %lld records (%lld moved an entry up) in %.0f s\n",
              median(times), *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()), quantile(times, 0.99), static_cast<long long>(records),
              static_cast<long long>(moved), total);
  return 0;
}

std::vector<std::pair<std::string, std::string>> probeWords(const std::string& store) {
  std::vector<std::pair<std::string, std::string>> words;
  std::ifstream file(store + ".words");
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) words.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return words;
}

void report(const std::string& name, const std::vector<double>& times, const std::string& note = {}) {
  std::printf("%s\t%.3f\t%.3f\t%.3f%s%s\n", name.c_str(), median(times), *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()), note.empty() ? "" : "\t", note.c_str());
  std::fflush(stdout);
}

std::vector<double> timed(int runs, const std::function<void()>& run) {
  run();  // the first one warms the page cache and SQLite's own
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    run();
    times.push_back(millisecondsSince(start));
  }
  return times;
}

int measure(const std::string& store, int runs) {
  std::printf("sqlite.version\t%s\n", sqlite3_libversion());
  std::size_t sink = 0;
  report("reader.open", timed(runs, [&] {
           vesk::ClipboardHistoryReader reader(store);
           ++sink;
         }));
  vesk::ClipboardHistoryReader reader(store);
  const vesk::ClipboardHistoryStats stats = reader.stats();
  std::printf(
      "stats.entries\t%lld\nstats.distinct_contents\t%lld\nstats.distinct_bytes\t%lld\nstats.file_bytes\t%lld\n",
      static_cast<long long>(stats.entries), static_cast<long long>(stats.distinctContents),
      static_cast<long long>(stats.distinctBytes), static_cast<long long>(stats.fileBytes));
  report("reader.stats", timed(runs, [&] { sink += static_cast<std::size_t>(reader.stats().entries); }));
  report("reader.list100", timed(runs, [&] { sink += reader.list(100).size(); }));
  report("reader.list100_offset500000", timed(runs, [&] { sink += reader.list(100, 500000).size(); }));
  for (const auto& [name, word] : probeWords(store)) {
    std::size_t found = 0;
    const auto times = timed(runs, [&] { found = reader.search(word, 100).size(); });
    report("reader.search100." + name, times, word + " (" + std::to_string(found) + " shown)");
  }
  // An image entry: the newest one whose preview is empty and whose size is
  // a MiB or more.
  std::int64_t imageId = 0;
  for (std::size_t offset = 0; imageId == 0 && offset < 100000; offset += 1000) {
    for (const auto& entry : reader.list(1000, offset)) {
      if (entry.byteCount >= (1 << 20)) {
        imageId = entry.id;
        break;
      }
    }
  }
  if (imageId != 0) {
    report("reader.read_image_entry", timed(runs, [&] { sink += reader.read(imageId).snapshot->items.size(); }));
  }
  const std::int64_t newest = reader.list(1).front().id;
  report("reader.read_text_entry", timed(runs, [&] { sink += reader.read(newest).snapshot->items.size(); }));

  // Recording into the full store: the retention is its size, so that each
  // new entry evicts the oldest, as a full history's do. The new ones are
  // short texts no entry holds yet (a word of their own makes them new);
  // the repeats are copies of the newest entries again, which move them up.
  {
    vesk::history::HistoryStore history(store);
    vesk::history::Retention retention;
    retention.maxEntries = history.reader().stats().entries;
    retention.maxBytes = std::int64_t{1} << 50;
    const std::int64_t unique = vesk::history::nowMilliseconds();
    Copies copies(static_cast<std::uint64_t>(unique));
    std::vector<double> times;
    std::vector<Item> recordedItems;
    std::int64_t added = 0;
    for (int i = 0; i < std::max(runs, 100); ++i) {
      Item item = copies.shortText();
      const std::string word = "new" + std::to_string(unique) + "x" + std::to_string(i);
      for (auto& representation : item.representations) {
        representation.data.insert(representation.data.end(), word.begin(), word.end());
      }
      const auto start = Clock::now();
      const auto recorded = history.record(item, "CLIPBOARD", vesk::history::nowMilliseconds(), retention);
      times.push_back(millisecondsSince(start));
      if (recorded && recorded->added) ++added;
      recordedItems.push_back(std::move(item));
    }
    report("store.record_short_text", times, std::to_string(added) + " added of " + std::to_string(times.size()));
    std::vector<double> repeats;
    std::int64_t moved = 0;
    for (const Item& item : recordedItems) {
      const auto start = Clock::now();
      const auto recorded = history.record(item, "CLIPBOARD", vesk::history::nowMilliseconds(), retention);
      repeats.push_back(millisecondsSince(start));
      if (recorded && !recorded->added) ++moved;
    }
    report("store.record_repeat", repeats, std::to_string(moved) + " moved up of " + std::to_string(repeats.size()));
    report("store.open", timed(runs, [&] {
             vesk::history::HistoryStore again(store);
             ++sink;
           }));
  }
  return sink == 0 ? 1 : 0;
}

// Keeps the store open for writing, as a running keeper does, until its
// standard input ends: readers then share the writer's index of the journal
// instead of each rebuilding it from the journal's frames.
int hold(const std::string& store) {
  vesk::history::HistoryStore history(store);
  std::printf("ready\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

int usage() {
  std::fprintf(
      stderr, "usage: history_scale generate STORE [--entries N] [--seed S] | measure STORE [--runs R] | hold STORE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  const std::string store = argv[2];
  std::int64_t entries = 1000000;
  std::uint64_t seed = 1;
  int runs = 30;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--entries") == 0) {
      entries = std::stoll(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--seed") == 0) {
      seed = std::stoull(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--runs") == 0) {
      runs = std::stoi(argv[i + 1]);
    } else {
      return usage();
    }
  }
  try {
    if (mode == "generate") return generate(store, entries, seed);
    if (mode == "measure") return measure(store, runs);
    if (mode == "hold") return hold(store);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "history_scale: %s\n", error.what());
    return 1;
  }
  return usage();
}
