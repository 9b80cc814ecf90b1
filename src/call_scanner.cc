#include "call_scanner.h"

#include "byte_classes.h"

namespace recur {

namespace {

// A word's name, past its first skip bytes (an arrow's).
NameRef word_name(const unsigned char* bytes, const Word& word, uint32_t skip) {
  return {reinterpret_cast<const char*>(bytes) + word.start + skip,
          word.name_size - skip};
}

WordKind kind_of(const unsigned char* word, size_t size) {
  if (size < 2 || word[0] != '-' || word[1] != '>') return WordKind::NAME;
  return size == 2 ? WordKind::ARROW : WordKind::ARROW_PREFIX;
}

// The words of bytes, one at a time.
class WordReader {
 public:
  WordReader(const unsigned char* bytes, size_t size)
      : bytes_(bytes), p_(bytes), end_(bytes + size) {}

  bool next(Word& word) {
    while (p_ != end_ && SEPARATOR[*p_]) ++p_;
    if (p_ == end_) return false;
    const unsigned char* start = p_;
    const unsigned char* stop = find_first<NAME_END>(p_, end_);
    const auto name_size = static_cast<uint32_t>(stop - start);
    if (stop != end_ && *stop == 0) stop = find_first<SEPARATOR>(stop, end_);
    const auto word_size = static_cast<uint32_t>(stop - start);
    word = {static_cast<uint32_t>(start - bytes_), word_size, name_size,
            kind_of(start, word_size)};
    p_ = stop;
    return true;
  }

 private:
  const unsigned char* bytes_;
  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

void ChunkScan::clear() {
  word_count = 0;
  for (Reading& reading : readings) {
    reading = Reading{};
  }
  survivor = 3;
  definite.clear();
  ends_in_lone_dash = false;
}

namespace {

// One reading as the scan follows it: its state before the next word, and
// its caller when it is in a call.
struct Track {
  bool active;
  CallState state;
  NameRef caller;
};

// Follows the three readings word by word while more than one is alive,
// then the survivor alone, taking the words as it goes: the words of a
// chunk are never all held at once.
class Scanner {
 public:
  Scanner(const unsigned char* bytes, size_t size, ChunkScan& scan)
      : bytes_(bytes), size_(size), scan_(scan), words_(bytes, size) {}

  void run() {
    // The first three words decide which readings start at all.
    Word first[3];
    uint32_t known = 0;
    while (known < 3 && words_.next(first[known])) ++known;
    scan_.word_count = known;
    for (uint32_t w = 0; w < 2 && w < known; ++w) scan_.first_words[w] = first[w];
    if (known == 0) return;  // no words
    if (known == 1) {
      scan_.ends_in_lone_dash = first[0].size == 1 &&
                                bytes_[first[0].start] == '-' &&
                                first[0].start + 1 == size_;
    }
    int active = 0;
    // A reading from past the last word reads nothing: it stays RAN_OUT.
    for (uint32_t j = 0; j < 3; ++j) {
      tracks_[j] = {j < known, CallState::CALLER, {}};
      active += tracks_[j].active;
    }
    uint32_t i = 0;
    Word word;
    auto next_word = [&] {
      if (i < known) {
        word = first[i];
        return true;
      }
      return words_.next(word);
    };
    for (; active > 1 && next_word(); ++i) {
      active -= meet(i);
      for (uint32_t j = 0; j < 3; ++j) {
        if (tracks_[j].active && j <= i &&
            !step(j, i, word, scan_.readings[j].calls,
                  &scan_.readings[j].callee_words)) {
          --active;
        }
      }
    }
    uint32_t survivor = 3;
    for (uint32_t j = 0; j < 3 && survivor == 3; ++j) {
      if (tracks_[j].active) survivor = j;
    }
    if (survivor == 3) return;
    scan_.survivor = survivor;
    settle(survivor);
    // The survivor alone from here on: every call is definite.
    for (; tracks_[survivor].active && next_word(); ++i) {
      step(survivor, i, word, scan_.definite, nullptr);
    }
    for (uint32_t j = 0; j < 3; ++j) {
      if (tracks_[j].active) ran_out(j);
    }
  }

 private:
  NameRef name(const Word& w, uint32_t skip) const { return word_name(bytes_, w, skip); }

  // Readings in the same state before word i read alike from there on; the
  // later one ends, meeting the earlier. Gives how many ended.
  int meet(uint32_t i) {
    int ended = 0;
    for (uint32_t b = 1; b < 3 && b <= i; ++b) {
      if (!tracks_[b].active) continue;
      for (uint32_t a = 0; a < b; ++a) {
        const Track& t = tracks_[a];
        if (!t.active || t.state != tracks_[b].state) continue;
        if (t.state != CallState::CALLER &&
            t.caller.data != tracks_[b].caller.data) {
          continue;
        }
        tracks_[b].active = false;
        ChunkScan::Reading& reading = scan_.readings[b];
        reading.end = ChunkScan::Reading::End::MET;
        reading.end_word = i;
        reading.met = a;
        ++ended;
        break;
      }
    }
    return ended;
  }

  // Reads word i in reading j, adding a call it completes to calls (and its
  // callee's word index to callee_words, if given). False if it stopped.
  bool step(uint32_t j, uint32_t i, const Word& word,
            std::vector<NamedCall>& calls, std::vector<uint32_t>* callee_words) {
    Track& t = tracks_[j];
    switch (t.state) {
      case CallState::CALLER:
        t.caller = name(word, 0);
        t.state = CallState::ARROW;
        return true;
      case CallState::ARROW:
        if (word.kind == WordKind::NAME) {
          stop(j, i, word);
          return false;
        }
        if (word.kind == WordKind::ARROW) {
          t.state = CallState::CALLEE;
          return true;
        }
        calls.push_back({t.caller, name(word, 2)});
        break;
      case CallState::CALLEE:
        calls.push_back({t.caller, name(word, 0)});
        break;
    }
    if (callee_words != nullptr) callee_words->push_back(i);
    t.state = CallState::CALLER;
    return true;
  }

  // A word that is not an arrow where the arrow must stand. A lone "-" at
  // the very end of the bytes is known not to be "->" only from what follows.
  void stop(uint32_t j, uint32_t i, const Word& word) {
    tracks_[j].active = false;
    ChunkScan::Reading& reading = scan_.readings[j];
    reading.end = ChunkScan::Reading::End::STOPPED;
    reading.end_word = i;
    reading.stop_needs_more =
        word.size == 1 && bytes_[word.start] == '-' && word.start + 1 == size_;
  }

  void ran_out(uint32_t j) {
    ChunkScan::Reading& reading = scan_.readings[j];
    reading.end = ChunkScan::Reading::End::RAN_OUT;
    reading.state = tracks_[j].state;
    if (tracks_[j].state != CallState::CALLER) {
      reading.pending_caller = tracks_[j].caller;
    }
  }

  // Once the survivor is known: its calls past the last point where another
  // reading met it are definite.
  void settle(uint32_t survivor) {
    uint32_t from = 0;
    for (uint32_t j = 0; j < 3; ++j) {
      uint32_t t = j;
      uint32_t point = 0;
      while (t != survivor &&
             scan_.readings[t].end == ChunkScan::Reading::End::MET) {
        point = scan_.readings[t].end_word;
        t = scan_.readings[t].met;
      }
      if (t == survivor && point > from) from = point;
      // point is where the chain's last step met the survivor: the readings
      // that take this path use its calls from there on.
    }
    ChunkScan::Reading& reading = scan_.readings[survivor];
    size_t keep = reading.calls.size();
    while (keep > 0 && reading.callee_words[keep - 1] >= from) --keep;
    scan_.definite.assign(reading.calls.begin() + static_cast<ptrdiff_t>(keep),
                          reading.calls.end());
    reading.calls.resize(keep);
    reading.callee_words.resize(keep);
  }

  const unsigned char* bytes_;
  size_t size_;
  ChunkScan& scan_;
  WordReader words_;
  Track tracks_[3];
};

}  // namespace

void scan_chunk(const unsigned char* bytes, size_t size, ChunkScan& scan) {
  scan.clear();
  Scanner(bytes, size, scan).run();
}

void join_chunk(const unsigned char* bytes, const ChunkScan& scan,
                const CallPosition& position, ChunkJoin& join) {
  join.before.clear();
  join.use_definite = false;
  join.stopped = false;
  join.stop_needs_more = false;
  join.pending_caller = {};
  const NameRef caller{position.caller.data(),
                       static_cast<uint32_t>(position.caller.size())};
  const uint32_t n = scan.word_count;
  if (n == 0) {  // separators only: the input stands where it stood
    join.state = position.state;
    join.pending_caller = caller;
    return;
  }
  // The call that began before the chunk, and the reading after it.
  uint32_t from = 0;
  switch (position.state) {
    case CallState::CALLER:
      break;
    case CallState::CALLEE:
      join.before.push_back({caller, word_name(bytes, scan.first_words[0], 0)});
      from = 1;
      break;
    case CallState::ARROW: {
      const Word& first = scan.first_words[0];
      if (first.kind == WordKind::NAME) {
        join.stopped = true;
        join.stop_needs_more = n == 1 && scan.ends_in_lone_dash;
        return;
      }
      if (first.kind == WordKind::ARROW_PREFIX) {
        join.before.push_back({caller, word_name(bytes, first, 2)});
        from = 1;
      } else if (n >= 2) {
        join.before.push_back(
            {caller, word_name(bytes, scan.first_words[1], 0)});
        from = 2;
      } else {  // just "->": the callee is still to come
        join.state = CallState::CALLEE;
        join.pending_caller = caller;
        return;
      }
      break;
    }
  }
  // Follow the reading from word `from` through the readings it met.
  uint32_t t = from;
  uint32_t lowest_callee = 0;
  for (;;) {
    const ChunkScan::Reading& reading = scan.readings[t];
    for (size_t c = 0; c < reading.calls.size(); ++c) {
      if (reading.callee_words[c] >= lowest_callee) {
        join.before.push_back(reading.calls[c]);
      }
    }
    if (t == scan.survivor) join.use_definite = true;
    if (reading.end == ChunkScan::Reading::End::MET) {
      lowest_callee = reading.end_word;
      t = reading.met;
      continue;
    }
    if (reading.end == ChunkScan::Reading::End::STOPPED) {
      join.stopped = true;
      join.stop_needs_more = reading.stop_needs_more;
    } else {
      join.state = reading.state;
      join.pending_caller = reading.pending_caller;
    }
    return;
  }
}

}  // namespace recur
