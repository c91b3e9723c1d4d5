// Match finder of the LZ10 and LZ11 encoders.
//
// Which match it returns. At position p of an input of n bytes, with length
// cap C (18 for LZ10, 65808 for LZ11) and smallest allowed distance
// dmin = mindisp + 1, let W = min(p, 4096) and M = min(n - p, C). For every
// distance D from dmin to W, K(D) is the number of leading bytes at p - D that
// equal those at p, counted up to M (the source may run into the bytes being
// encoded). The finder returns the largest K(D), and among the distances that
// reach it the largest D. A length below 3 means no match: the caller writes
// a literal.
//
// Why any order of search will do. The exhaustive search that defines the
// encoders' output tries D from W down to dmin, keeps a candidate only when
// it is strictly longer than the best so far, and stops at the first
// candidate that reaches M. Whatever the order of its steps, that search
// ends with the longest K (M when any candidate reaches it) and, among the
// candidates of that length, the one it met first, which is the farthest.
// Any procedure that yields the same maximum and the same farthest distance
// among equals writes the same bytes; this one visits far fewer candidates.
//
// The units, each with the argument for its own exactness:
// - lz_in_place.h: distances tried straight from the input, farthest first;
// - lz_chain_index.h: hash chains of the window's positions at three key
//   lengths, entered lazily;
// - lz_chain_search.h: the searches of those chains;
// - lz_cap_hints.h: LZ10's answers kept for later searches of the same 18
//   bytes;
// - lz_occurrence.h: bitmaps of each byte value's positions, for searches
//   whose chains are crowded;
// - lz_runs.h: the window's runs of one byte, by the byte that ends each,
//   for searches that start such a run;
// - lz_candidates.h: how one candidate is measured against the best so far.
//
// Candidate order, for one search:
// 1. The known stretches: positions where no distance can match, and
//    cap-long matches a window back on runs and on periods that divide the
//    window, are answered without a search. When mindisp leaves at most
//    kInPlaceRange distances, every search tries them all in place; so do
//    the first searches of an input longer than kClearedByHash, while
//    their windows hold that few. The index is cleared when a search first
//    needs it.
// 2. The band: after an answer that reached M at one of the farthest
//    distances, the farthest ones are tried in place first, and past them,
//    while recent searches say that pays, more of them. An answer there
//    that reaches M ends the search; otherwise the rest of the search
//    covers only the nearer distances, and a tie goes to the band's best.
// 3. If p's level-0 chain has no entry in the window, no candidate has 3
//    bytes: no match (most searches end here, so this step is taken inline,
//    without a call; after one, the searches that follow take it in one
//    loop, up to the first whose chain has an entry). If it has at most
//    kFewCandidates, each is measured.
// 4. Otherwise, when p's first 8 bytes are one byte repeated, the run
//    index answers from the runs that can beat the tie. Else (or where it
//    has no run long enough), on LZ10 when M is the cap, an earlier
//    search's answer for the same M bytes may give this one at once. Then
//    the levels are searched from the longest prefix down; when p's first
//    3 to 7 bytes are one byte repeated and the run index is in use (little
//    of the input left for it to read up to p, or a stay after such a
//    search whose chains cost much), only the levels whose keys hold more
//    than that run, and if they find nothing the run index answers for the
//    shorter lengths (the lower levels would cross every run of that byte
//    in the window).
// 5. Crowded searches. Where a chain search passes its budget of visits,
//    its partial result is dropped and the occurrence maps answer instead,
//    for that search and a stay of the following ones; then the chains are
//    tried again. The maps test one offset of every candidate at once, so
//    their cost does not grow with the candidates tied at a length. The
//    budget is what the maps would cost the search: their passes, guessed
//    from the last answer's length, and their upkeep up to p, a window's
//    worth when they have not been used within one. Where chain searches
//    within the budget keep costing more than the passes, by more in all
//    than that upkeep, the maps take a stay too.
// Either way the answer is the exhaustive one.
//
// Worst cases. Every level reads its chain's whole stretch in the window:
// up to the window's 4096 positions on data of one repeated pattern whose
// period is above 1 (a run of one byte is one span, read 8 bytes a step),
// which is why the band comes first. The top level's walk then stops at the
// first candidate that reaches the limit, and without a stop most
// candidates cost one byte comparison; a lower level costs one 8-byte
// comparison per candidate. Entering a position costs a constant time per
// level, and each position is entered at most once. On sparse data every
// run of the window is a tied candidate of a search inside a run, below
// the budget but a hundred or more spans: the run index of step 4 reads
// only the runs ended by the byte that ends p's. The budget of step 5
// bounds a search that would read thousands of tied candidates
// (near-periodic data with scattered changes, few-symbol runs) by the
// budget plus, per compared offset, a word operation per 64 candidates;
// the maps cost one bit per position entered and are kept only while
// searches use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/match_common.h"
#include "lz_cap_hints.h"
#include "lz_chain_index.h"
#include "lz_chain_search.h"
#include "lz_format.h"
#include "lz_in_place.h"
#include "lz_occurrence.h"
#include "lz_runs.h"

namespace slidepack {

using common::Match;

// After a chain search past its budget, the occurrence maps answer the next
// kCrowdedStay searches, twice as many after each stay that the chains
// could not end, up to kLongestCrowdedStay. Tuned with the budget (see
// lz_chain_search.h).
constexpr uint32_t kCrowdedStay = 8;
constexpr uint32_t kLongestCrowdedStay = 256;
// A search that starts a short run leaves the levels below it to the run
// index while the index's upkeep has at most kShortRunUpkeepGap bytes to
// read, and for the next kShortRunStay such searches after one whose
// chains took more than kShortRunChainVisits (over a whole window). Tuned
// (256 to 1024 bytes, 64 to 256 visits, stays of 1 to 1024) on 3 to 5
// symbols at random, tiles-8bpp.bin, records.bin and zeros with a random
// byte every 8-24.
constexpr size_t kShortRunUpkeepGap = 1024;
constexpr uint32_t kShortRunChainVisits = 256;
constexpr uint32_t kShortRunStay = 256;
// Chain searches of at most this many visits are cheap next to the maps,
// whose least search of a whole window makes four passes over its 64
// words: they halve the visits counted past the maps' cost instead.
constexpr uint32_t kCheapVisits = 64;
// After a search of the longer levels, the positions entered within this
// many of it enter those levels along with level 0: on typical data the
// next such search comes a few dozen positions later and would bring them
// up anyway, from a pass of its own. Searches that the run index, the cap
// hints or the occurrence maps answer start no stay: on zeros with a random
// byte every 33-37 they would have entered a tenth more. Tuned (64, 256,
// 1024, 4096) on the corpus; audio-pcm.wav and already-compressed.png,
// whose searches seldom go that far, stay where they were. Where mindisp
// leaves fewer distances, the stay is that many: a search brings up only
// those, and a longer stay cost tiles-8bpp.bin at mindisp 4083 7% more.
constexpr size_t kLongerLevelsStay = 256;

// The memory the finder works in.
struct MatchMemory {
  ChainTables chains;
  CapHintTable cap_hints;
  ChainWalk walk;
  OccurrenceMaps maps;
  RunTables<kLongRun> runs;
  RunTables<kShortRun> short_runs;
};

template <uint32_t kCap>
class MatchFinder {
 public:
  // Bytes of memory the finder works in, whatever the input's length,
  // bounded by the window.
  static constexpr size_t kMemorySize = sizeof(MatchMemory);
  static constexpr size_t kMemoryAlignment = alignof(MatchMemory);

  // memory: kMemorySize bytes, aligned to kMemoryAlignment, of any content;
  // each unit clears what it reads. A negative mindisp is taken as 0.
  MatchFinder(const uint8_t* in, size_t n, int32_t mindisp, uint8_t* memory)
      : in_(in),
        n_(n),
        whole_keys_end_(whole_keys_end(n)),
        min_distance_(uint32_t(mindisp < 0 ? 0 : mindisp) + 1u),
        tries_every_distance_(InPlaceTries<kCap>::tries_every_distance(min_distance_)),
        tries_(in, n, min_distance_),
        index_(in, n, min_distance_, &work(memory)->chains),
        longer_levels_stay_(stay_for(min_distance_)),
        chains_(in, n, min_distance_, work(memory)->chains, &work(memory)->walk),
        maps_(in, &work(memory)->maps),
        hints_(in, n, min_distance_, &work(memory)->cap_hints),
        runs_(in, n, min_distance_, &work(memory)->runs),
        short_runs_(in, n, min_distance_, &work(memory)->short_runs) {}

  // Whether the next search may begin with the index (see index_first_):
  // then find<true> takes its first step inline.
  bool index_first() const { return index_first_; }

  // Inlined for the stretches where the answer is already known: cap-long
  // matches a window back and positions without a match; there a search
  // costs a compare. With kIndexFirst, the index's first step too.
  template <bool kIndexFirst = true>
  __attribute__((always_inline)) Match find(size_t p) {
    if (p < tries_.unmatched_end()) {
      PACKCODECS_INVARIANT(!has_match(p));
      return Match{0, 0};
    }
    if (p + kCap <= tries_.agreement_end()) return checked(p, Match{kCap, kWindow});
    if (!kIndexFirst || !index_first_ || p >= whole_keys_end_) return checked(p, search(p));
    return checked(p, search_index_first(p));
  }

  // The answer at the first position from *at on, below end, that the
  // index has a candidate for, *at moved there; or, when none has one, no
  // match with *at at end. The positions passed over have no match: the
  // greedy parse codes them as literals, whatever blocks they fill. While
  // searches begin with the index, each one after a literal takes a single
  // step of a loop, its state kept in registers across the literals, where
  // one find() a position reloaded it after each literal's write: with the
  // blocks written whole, 40% fewer instructions on random-1m.bin and
  // already-compressed.png.
  __attribute__((always_inline)) Match find_from(size_t* at, size_t end) {
    size_t p = *at;
    if (!index_first_ || p >= whole_keys_end_ || p < tries_.unmatched_end() ||
        p + kCap <= tries_.agreement_end()) {
      return find(p);
    }
    uint32_t window = p < kWindow ? uint32_t(p) : kWindow;
    uint64_t key = common::load64(in_ + p);
    uint32_t nearest_candidate = nearest_entry(p, key);
    if (nearest_candidate <= window) return checked(p, search_index_candidates(p, key, nearest_candidate, window));
    *at = p + 1;
    return p + 1 < end ? find_past_literal(at, end) : Match{0, 0};
  }

  // How many positions from p on are known to have no match: the greedy
  // parse codes each of them as a literal.
  size_t known_literals(size_t p) const {
    return p < tries_.unmatched_end() ? tries_.unmatched_end() - p : 0;
  }

  // How many of the next searches from p on are known to give cap-long
  // matches at the window's distance, each starting where the last ends.
  size_t known_window_matches(size_t p) const {
    return p + kCap <= tries_.agreement_end() ? (tries_.agreement_end() - p) / kCap : 0;
  }

 private:
  static MatchMemory* work(uint8_t* memory) { return reinterpret_cast<MatchMemory*>(memory); }

  static size_t stay_for(uint32_t min_distance) {
    size_t distances = min_distance <= kWindow ? kWindow - min_distance + 1 : 0;
    return distances < kLongerLevelsStay ? distances : kLongerLevelsStay;
  }

  // An answer is no match, or one of exactly its length (below the limit
  // the next byte differs) at an allowed distance.
  Match checked(size_t p, Match match) const {
    PACKCODECS_INVARIANT(match.length < kMinMatch || is_exact_answer(p, match));
    return match;
  }

  // Whether some allowed distance has kMinMatch bytes that equal p's: a
  // check of the known stretches without a match, where few distances or
  // none are allowed.
  bool has_match(size_t p) const {
    if (n_ - p < kMinMatch) return false;
    size_t window = p < kWindow ? p : kWindow;
    for (size_t distance = min_distance_; distance <= window; ++distance) {
      if (common::match_length(in_ + p - distance, in_ + p, kMinMatch) == kMinMatch) return true;
    }
    return false;
  }

  bool is_exact_answer(size_t p, Match match) const {
    size_t limit = n_ - p < kCap ? n_ - p : kCap;
    size_t window = p < kWindow ? p : kWindow;
    return match.distance >= min_distance_ && match.distance <= window && match.length <= limit &&
           common::match_length(in_ + p - match.distance, in_ + p, limit) == match.length;
  }

  // find_from's loop, from the position after a literal on. Out of line,
  // with registers of its own: inlined, it cost the parse's common path, a
  // search that has candidates, 1-2% more instructions on texture-rgba.raw,
  // text-game-scripts.txt and code-arm.elf.
  __attribute__((noinline)) Match find_past_literal(size_t* at, size_t end) {
    size_t p = *at;
    // Past p, none of find_from's tests changes until the next search: the
    // known stretches lie behind, and only a search moves them or the band.
    size_t stop = end < whole_keys_end_ ? end : whole_keys_end_;
    if (p < stop) {
      uint32_t nearest_candidate;
      p = index_.enter_to_candidate(p, stop, p < longer_levels_until_, &nearest_candidate);
      *at = p;
      if (p != stop) {
        uint32_t window = p < kWindow ? uint32_t(p) : kWindow;
        return checked(p, search_index_candidates(p, common::load64(in_ + p), nearest_candidate, window));
      }
    }
    return p < end ? find<true>(p) : Match{0, 0};
  }

  // Steps 1 and 2, then the index.
  __attribute__((noinline)) Match search(size_t p) {
    Match match{0, 0};
    size_t remaining = n_ - p;
    uint32_t limit = remaining < kCap ? uint32_t(remaining) : kCap;
    uint32_t window = p < kWindow ? uint32_t(p) : kWindow;
    if (limit < kMinMatch || window < min_distance_) return match;
    if (tries_every_distance_) return tries_.scan_few(p, limit, p - window, p - min_distance_);
    if (tries_.far_first()) return search_far_first(p, limit, window);
    // The first searches, whose windows hold only a few distances, try
    // them in place: where the band then answers every later search (a
    // period a mindisp back), the index is never cleared. Not on a short
    // input, whose index clears only its own hashes, at less cost than
    // those tries.
    if (!index_.ready()) {
      if (window - min_distance_ < kInPlaceRange && index_.clears_whole_tables()) {
        return tries_.remember_band(tries_.scan_few(p, limit, p - window, p - min_distance_), limit, window);
      }
      index_.prepare();
    }
    match = tries_.remember_band(search_index(p, limit, window), limit, window);
    index_first_ = !tries_.far_first();
    return match;
  }

  // The common search, by the index alone, its first step taken inline:
  // most such searches end there, p's level-0 chain holding no entry in the
  // window. p has a whole key after it.
  __attribute__((always_inline)) Match search_index_first(size_t p) {
    PACKCODECS_INVARIANT(index_.ready() && !tries_.far_first());
    uint32_t window = p < kWindow ? uint32_t(p) : kWindow;
    uint64_t key = common::load64(in_ + p);
    uint32_t nearest_candidate = nearest_entry(p, key);
    if (nearest_candidate > window) return Match{0, 0};
    return search_index_candidates(p, key, nearest_candidate, window);
  }

  // The rest of search_index_first once p's level-0 chain has an entry in
  // the window, nearest_candidate away.
  __attribute__((always_inline)) Match search_index_candidates(size_t p, uint64_t key, uint32_t nearest_candidate,
                                                               uint32_t window) {
    uint32_t limit = n_ - p < kCap ? uint32_t(n_ - p) : kCap;
    Match match = tries_.remember_band(search_candidates(p, key, nearest_candidate, limit, window),
                                       limit, window);
    index_first_ = !tries_.far_first();
    return match;
  }

  // Step 2: the farthest distances tried in place, then the index for the
  // nearer ones. A path of its own, so that search()'s common one, the
  // index's, carries none of its state.
  __attribute__((always_inline)) Match search_far_first(size_t p, uint32_t limit, uint32_t window) {
    const typename InPlaceTries<kCap>::FarTries tries = tries_.try_farthest(p, limit, window, &past_band_costs_);
    if (tries.answered) return tries.match;
    if (!index_.ready()) index_.prepare();
    size_t backlog = index_.backlog(p);
    size_t caught_up = index_.longer_caught_up();
    index_visits_ = 0;
    Match found = search_index(p, limit, window - tries.tried);
    past_band_costs_.note_index_search(index_visits_, backlog + (index_.longer_caught_up() - caught_up));
    Match match = tries_.settle(tries, found, limit, window, &past_band_costs_);
    index_first_ = !tries_.far_first();
    return match;
  }

  // Steps 3 and 4: the answer among the distances from min_distance_ to
  // window, by the index.
  __attribute__((always_inline)) Match search_index(size_t p, uint32_t limit, uint32_t window) {
    uint64_t key = common::load_key(in_ + p, n_ - p);
    uint32_t nearest_candidate = nearest_entry(p, key);
    if (nearest_candidate > window) return Match{0, 0};
    return search_candidates(p, key, nearest_candidate, limit, window);
  }

  // Brings the index up to p and returns the distance of the newest entry
  // of p's level-0 chain, whose key is p's first bytes: every candidate of
  // at least kMinMatch bytes is in that chain. Above the window when the
  // chain has no entry there.
  __attribute__((always_inline)) uint32_t nearest_entry(size_t p, uint64_t key) {
    index_.enter_eligible_positions(p, p < longer_levels_until_);
    return newest_distance(index_.tables().level0, level_hash<0>(key), p);
  }

  // The rest of search_index once p's level-0 chain has an entry in the
  // window, nearest_candidate away; `key` holds p's first bytes.
  __attribute__((noinline)) Match search_candidates(size_t p, uint64_t key, uint32_t nearest_candidate,
                                                    uint32_t limit, uint32_t window) {
    Match match{0, 0};
    if (p < whole_keys_end_ && chains_.search_few(p, key, nearest_candidate, limit, window, &match)) return match;
    return search_past_few(p, key, limit, window);
  }

  // Step 4 on: the run index, the cap hints, then the longer levels. Out
  // of line, so that search()'s common paths stay small: inlined, the
  // hints' code cost LZ10 about 10% on incompressible data or on crowded
  // searches, depending on what else the compiler inlined.
  __attribute__((noinline)) Match search_past_few(size_t p, uint64_t key, uint32_t limit, uint32_t window) {
    Match match{0, 0};
    if (runs_.wanted(p, key) && runs_.search(p, limit, window, &match)) return match;
    if (!kUsesCapHints || !hints_.wanted(p, limit)) return search_longer(p, key, limit, window);
    uint32_t hint = CapHints::hash(in_ + p);
    if (hints_.answer(p, hint, window, &match)) return match;
    match = search_longer(p, key, limit, window);
    hints_.note(p, hint, match);
    return match;
  }

  static constexpr bool kUsesCapHints = kCap == kLz10MaxMatch;

  // Steps 4 and 5: the answer by the longer levels, or in crowded searches
  // by the occurrence maps.
  __attribute__((always_inline)) Match search_longer(size_t p, uint64_t key, uint32_t limit, uint32_t window) {
    Match match{0, 0};
    if (crowded_searches_ > 0 || !search_chains(p, key, limit, window, &match)) {
      index_visits_ = kChainBudget;
      match = maps_.search(p, limit, p - window, p - min_distance_);
      just_crowded_ = --crowded_searches_ == 0;
    }
    last_length_ = match.length;
    return match;
  }

  // The chains' answer, left in match, with a budget of what the maps
  // would cost; false when the search passed it, and the maps take this
  // search and a stay of the next ones.
  bool search_chains(size_t p, uint64_t key, uint32_t limit, uint32_t window, Match* match) {
    index_.enter_longer_levels(p);
    longer_levels_until_ = p + longer_levels_stay_;
    uint32_t budget = maps_.recent(p) ? warm_maps_cost(p, limit, window) : kChainBudget;
    // A search that starts a short run may leave the levels whose keys are
    // that run's bytes alone to the run index.
    uint32_t run = short_runs_.short_run(p, key);
    bool indexed = run != 0 && short_run_indexed(p);
    uint32_t shortest_prefix = !indexed ? kMinMatch : run < kPrefixLength[1] ? kPrefixLength[1] : kPrefixLength[2];
    bool within = chains_.search_levels(p, key, limit, window, budget, match, shortest_prefix);
    index_visits_ = chains_.visits();
    if (indexed) {
      if (short_run_stay_ > 0) --short_run_stay_;
    } else if (run != 0 && (!within || chains_.visits() > short_run_chain_visits(window))) {
      short_run_stay_ = kShortRunStay;
    }
    bool stay_again = just_crowded_;
    just_crowded_ = false;
    if (!within) {
      // Crowded again right after a stay: the next stay is longer.
      if (stay_again && crowded_stay_ < kLongestCrowdedStay) crowded_stay_ *= 2;
      crowded_searches_ = crowded_stay_ + 1;
      return false;
    }
    // Found nothing as long as the shortest key searched: the runs answer
    // below it (no match when they have none).
    if (match->length < kMinMatch && indexed) {
      short_runs_.search(p, limit < shortest_prefix ? limit : shortest_prefix - 1, window, match);
    }
    crowded_stay_ = kCrowdedStay;
    if (chains_.visits() > kCheapVisits) {
      note_overpaid(p, limit, window);
    } else {
      overpaid_ /= 2;
    }
    return true;
  }

  // Whether a search at p that starts a short run leaves the levels below
  // it to the run index: where such searches come often, which keeps the
  // index's upkeep short, or in a stay after one whose levels the chains
  // took at a cost (flat images). On few-symbol random data these searches
  // are rare, a thousand bytes apart, and their chains short: there the
  // upkeep was most of their cost.
  bool short_run_indexed(size_t p) const {
    return short_run_stay_ > 0 || short_runs_.upkeep_due(p) <= kShortRunUpkeepGap;
  }

  // The most visits the chains may take for a short run's search without
  // a stay: kShortRunChainVisits over a whole window, less where mindisp
  // leaves fewer distances, whose runs the walks read at the same cost
  // each (tiles-8bpp.bin at mindisp 2000 ran 5% slower on a fixed one).
  uint32_t short_run_chain_visits(uint32_t window) const {
    return kShortRunChainVisits * (window - min_distance_ + 1) / kWindow;
  }

  // What a search of the maps at p would cost in the chains' visits, up to
  // kChainBudget, while they are in use.
  uint32_t warm_maps_cost(size_t p, uint32_t limit, uint32_t window) const {
    size_t cost = passes_cost(limit, window) + maps_.upkeep_visits(p);
    return cost < kChainBudget ? uint32_t(cost) : kChainBudget;
  }

  // The cost of the maps' passes alone, in the chains' visits.
  size_t passes_cost(uint32_t limit, uint32_t window) const {
    return ((window - min_distance_) / 64 + 1) * expected_passes(limit) / kMapWorkPerVisit;
  }

  // Chain searches within their budget that cost more than the maps'
  // passes alone, by more in all than the maps' upkeep too, start a stay.
  __attribute__((noinline)) void note_overpaid(size_t p, uint32_t limit, uint32_t window) {
    size_t passes = passes_cost(limit, window);
    uint32_t visits = chains_.visits();
    if (visits <= passes) {
      overpaid_ -= overpaid_ < passes - visits ? overpaid_ : passes - visits;
      return;
    }
    overpaid_ += visits - passes;
    if (overpaid_ > passes + maps_.upkeep_visits(p)) {
      overpaid_ = 0;
      crowded_searches_ = crowded_stay_;
    }
  }

  // The passes a search of the maps would make, guessed from the last
  // answer of the levels or the maps: one past its length.
  uint32_t expected_passes(uint32_t limit) const {
    uint32_t passes = last_length_ + 1 > kMinMatch + 1 ? last_length_ + 1 : kMinMatch + 1;
    uint32_t most = limit < kMapPasses ? limit : kMapPasses;
    return passes < most ? passes : most;
  }

  const uint8_t* in_;
  size_t n_;
  size_t whole_keys_end_;               // positions below it have 8 bytes after them
  uint32_t min_distance_;               // mindisp + 1; above kWindow: no match at all
  bool tries_every_distance_;           // so few distances that the index does not pay
  InPlaceTries<kCap> tries_;
  ChainIndex index_;
  size_t longer_levels_stay_;           // kLongerLevelsStay, or the distances allowed when fewer
  size_t longer_levels_until_ = 0;      // searches below it enter the longer levels along with level 0
  // The next search may begin with the index: it is ready, and neither the
  // band nor tries in place come first. Set after the searches that can
  // change that, except those answered in place, which leave it false.
  bool index_first_ = false;
  ChainSearch<kCap> chains_;
  uint32_t crowded_searches_ = 0;       // searches left to the occurrence maps
  uint32_t crowded_stay_ = kCrowdedStay;
  bool just_crowded_ = false;           // the last search took the maps
  uint32_t short_run_stay_ = 0;         // short run searches left to the run index
  uint32_t last_length_ = 0;            // of the last answer of the levels or the maps
  size_t overpaid_ = 0;                 // chain visits lately spent past the maps' passes
  OccurrenceSearch maps_;
  // The cap hints' state last, and the run searches' after it: placed
  // among the fields that the searches tried in place read, the hints'
  // slowed them by 5% (repeated random units of 3, 7 and 4095 bytes).
  CapHints hints_;
  RunSearch<kLongRun> runs_;
  RunSearch<kShortRun> short_runs_;
  // Last too, for the same reason.
  PastBandCosts past_band_costs_;
  // The chains' visits, or the maps' cost, in the last search: written
  // before every read, so not set up (that cost the encoders' setup code).
  uint32_t index_visits_;
};

}  // namespace slidepack
