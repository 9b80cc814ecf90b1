#include "call_scanner.h"

#include "byte_classes.h"

namespace recur {

namespace {

WordKind kind_of(const unsigned char* word, size_t size) {
  if (size < 2 || word[0] != '-' || word[1] != '>') return WordKind::NAME;
  return size == 2 ? WordKind::ARROW : WordKind::ARROW_PREFIX;
}

}  // namespace

void split_words(const unsigned char* bytes, size_t size,
                 std::vector<Word>& words) {
  const unsigned char* const end = bytes + size;
  const unsigned char* p = bytes;
  for (;;) {
    while (p != end && SEPARATOR[*p]) ++p;
    if (p == end) return;
    const unsigned char* start = p;
    const unsigned char* stop = find_first<NAME_END>(p, end);
    const auto name_size = static_cast<uint32_t>(stop - start);
    if (stop != end && *stop == 0) stop = find_first<SEPARATOR>(stop, end);
    const auto word_size = static_cast<uint32_t>(stop - start);
    words.push_back({static_cast<uint32_t>(start - bytes), word_size,
                     name_size, kind_of(start, word_size)});
    p = stop;
  }
}

void ChunkScan::clear() {
  word_count = 0;
  for (Reading& reading : readings) {
    reading = Reading{};
  }
  survivor = 3;
  definite_from = 0;
  definite.clear();
  ends_in_lone_dash = false;
}

namespace {

// One reading as the scan follows it: its state before the next word, and
// the word index of its caller when it is in a call.
struct Track {
  bool active;
  CallState state;
  uint32_t caller;
};

class Scanner {
 public:
  Scanner(const unsigned char* bytes, size_t size, ChunkScan& scan,
          const std::vector<Word>& words)
      : bytes_(bytes), size_(size), scan_(scan), words_(words) {}

  void run() {
    const auto n = static_cast<uint32_t>(words_.size());
    scan_.word_count = n;
    for (uint32_t w = 0; w < 2 && w < n; ++w) scan_.first_words[w] = words_[w];
    int active = 0;
    for (uint32_t j = 0; j < 3; ++j) {
      scan_.readings[j].from = j;
      tracks_[j] = {j < n, CallState::CALLER, 0};
      // A reading from past the last word reads nothing.
      if (j >= n) scan_.readings[j].end = ChunkScan::Reading::End::RAN_OUT;
      active += tracks_[j].active;
    }
    uint32_t i = 0;
    for (; i < n && active > 1; ++i) {
      active -= meet(i);
      for (uint32_t j = 0; j < 3; ++j) {
        if (tracks_[j].active && j <= i && !step(j, i, scan_.readings[j].calls,
                                                 &scan_.readings[j].callee_words)) {
          --active;
        }
      }
    }
    uint32_t survivor = 3;
    for (uint32_t j = 0; j < 3 && survivor == 3; ++j) {
      if (tracks_[j].active) survivor = j;
    }
    if (survivor == 3) return;  // no words
    scan_.survivor = survivor;
    settle(survivor);
    // The survivor alone from here on: every call is definite.
    for (; i < n && tracks_[survivor].active; ++i) {
      step(survivor, i, scan_.definite, nullptr);
    }
    for (uint32_t j = 0; j < 3; ++j) {
      if (tracks_[j].active) ran_out(j);
    }
    const Word& last = words_[n - 1];
    scan_.ends_in_lone_dash = last.size == 1 && bytes_[last.start] == '-' &&
                              last.start + 1 == size_;
  }

 private:
  NameRef name(uint32_t word, uint32_t skip) const {
    const Word& w = words_[word];
    return {reinterpret_cast<const char*>(bytes_) + w.start + skip,
            w.name_size - skip};
  }

  // Readings in the same state before word i read alike from there on; the
  // later one ends, meeting the earlier. Gives how many ended.
  int meet(uint32_t i) {
    int ended = 0;
    for (uint32_t b = 1; b < 3 && b <= i; ++b) {
      if (!tracks_[b].active) continue;
      for (uint32_t a = 0; a < b; ++a) {
        const Track& t = tracks_[a];
        if (!t.active || t.state != tracks_[b].state) continue;
        if (t.state != CallState::CALLER && t.caller != tracks_[b].caller) continue;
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
  bool step(uint32_t j, uint32_t i, std::vector<NamedCall>& calls,
            std::vector<uint32_t>* callee_words) {
    Track& t = tracks_[j];
    const Word& word = words_[i];
    switch (t.state) {
      case CallState::CALLER:
        t.caller = i;
        t.state = CallState::ARROW;
        return true;
      case CallState::ARROW:
        if (word.kind == WordKind::NAME) {
          stop(j, i);
          return false;
        }
        if (word.kind == WordKind::ARROW) {
          t.state = CallState::CALLEE;
          return true;
        }
        calls.push_back({name(t.caller, 0), name(i, 2)});
        break;
      case CallState::CALLEE:
        calls.push_back({name(t.caller, 0), name(i, 0)});
        break;
    }
    if (callee_words != nullptr) callee_words->push_back(i);
    t.state = CallState::CALLER;
    return true;
  }

  // A word that is not an arrow where the arrow must stand. A lone "-" at
  // the very end of the bytes is known not to be "->" only from what follows.
  void stop(uint32_t j, uint32_t i) {
    tracks_[j].active = false;
    ChunkScan::Reading& reading = scan_.readings[j];
    reading.end = ChunkScan::Reading::End::STOPPED;
    reading.end_word = i;
    const Word& word = words_[i];
    reading.stop_needs_more =
        word.size == 1 && bytes_[word.start] == '-' && word.start + 1 == size_;
  }

  void ran_out(uint32_t j) {
    ChunkScan::Reading& reading = scan_.readings[j];
    reading.end = ChunkScan::Reading::End::RAN_OUT;
    reading.end_word = scan_.word_count;
    reading.state = tracks_[j].state;
    if (tracks_[j].state != CallState::CALLER) {
      reading.pending_caller = name(tracks_[j].caller, 0);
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
    scan_.definite_from = from;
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
  const std::vector<Word>& words_;
  Track tracks_[3];
};

}  // namespace

void scan_chunk(const unsigned char* bytes, size_t size, ChunkScan& scan,
                std::vector<Word>& words) {
  scan.clear();
  words.clear();
  split_words(bytes, size, words);
  Scanner(bytes, size, scan, words).run();
}

namespace {

NameRef word_name(const unsigned char* bytes, const Word& word, uint32_t skip) {
  return {reinterpret_cast<const char*>(bytes) + word.start + skip,
          word.name_size - skip};
}

}  // namespace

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
