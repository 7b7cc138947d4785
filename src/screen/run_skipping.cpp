// SPDX-License-Identifier: MIT
// Each control byte decides where the next one is, so a walk over the runs
// is a chain: one load and add after another, a few cycles a run however
// wide the processor is. Two things shorten it.
//
// One chain takes a repeat run and the run after it in one step: the byte
// two on, the next control byte when the first run is a repeat run, is read
// alongside, with no branch on the runs' types.
//
// Long inputs are walked in blocks of four segments at once: a chain from
// the true position through the first segment, and a chain from the start
// of each of the other three, as if a run began there, all four stepping
// side by side a run at a time, so that the processor works on four loads
// at once. A guessed chain soon lands on a control byte that the true chain
// lands on too, and from there the two go on as one: where the true chain
// enters a segment it is stepped on until it meets one of the first steps
// logged of that segment's chain, and takes that chain's end; where it
// meets none (runs that keep two chains apart, such as all zero bytes), it
// walks the segment itself.
#include "screen/run_skipping.hpp"

#include "screen/screen_format.hpp"

#include <array>
#include <cstddef>

namespace scrnconv {
namespace {

// The most a step of two runs reads from where it starts.
constexpr auto kTwoRuns = static_cast<std::ptrdiff_t>(2 + 1 + kMaxLiteralRun);

struct Chain {
    const std::uint8_t* p;
    std::int64_t at;
};

inline void step_one_run(Chain& chain) {
    const RunSize run = run_size(chain.p[0]);
    chain.at += run.length;
    chain.p += run.step;
}
// A literal, or a repeat run and the run after it.
inline void step_two_runs(Chain& chain) {
    const RunSize first = run_size(chain.p[0]);
    const RunSize after_repeat = run_size(chain.p[2]);
    chain.at += first.length + (~first.literal_mask & after_repeat.length);
    chain.p += (first.literal_mask & first.step) | (~first.literal_mask & (2u + after_repeat.step));
}

constexpr int kChains = 4;
constexpr std::ptrdiff_t kSegmentBytes = 64 * 1024;
constexpr std::ptrdiff_t kBlockBytes = kChains * kSegmentBytes;
// The steps logged of each guessed chain: they stay inside its segment, and
// two chains over runs as random as noise meet within a few dozen steps.
constexpr std::size_t kLoggedSteps = 256;
static_assert(kLoggedSteps * kTwoRuns < kSegmentBytes);
// The most a stream byte moves for an input byte: 130 copies from 2 bytes.
constexpr std::int64_t kMostUnpackedPerByte = (kMaxRepeatRun + 1) / 2;

using Log = std::array<Chain, kLoggedSteps>;

// The true chain from where it entered a segment to the segment's end,
// given the guessed chain of the segment (started at 0) and its log.
Chain join(Chain truth, const Chain& guessed, const Log& log, const std::uint8_t* segment_end) {
    for (std::size_t j = 0; j < kLoggedSteps;) {
        if (truth.p == log[j].p) return {guessed.p, truth.at + (guessed.at - log[j].at)};
        if (truth.p < log[j].p) {
            step_one_run(truth);
        } else {
            ++j;
        }
    }
    while (truth.p < segment_end) step_one_run(truth);
    return truth;
}

// One block of kBlockBytes from the true chain's place; the input holds
// kTwoRuns bytes more after it. Every chain stops at its first control byte
// at or past its segment's end.
Chain walk_block(Chain truth) {
    const std::uint8_t* const start = truth.p;
    Chain chains[kChains];
    const std::uint8_t* ends[kChains];
    chains[0] = truth;
    for (int k = 0; k < kChains; ++k) {
        if (k > 0) chains[k] = {start + k * kSegmentBytes, 0};
        ends[k] = start + (k + 1) * kSegmentBytes;
    }
    Log logs[kChains - 1];
    for (std::size_t s = 0; s < kLoggedSteps; ++s) {
        step_one_run(chains[0]);
        for (int k = 1; k < kChains; ++k) {
            logs[k - 1][s] = chains[k];
            step_one_run(chains[k]);
        }
    }
    bool all_inside = true;
    while (all_inside) {
        for (int k = 0; k < kChains; ++k) step_one_run(chains[k]);
        for (int k = 0; k < kChains; ++k) all_inside &= chains[k].p < ends[k];
    }
    for (int k = 0; k < kChains; ++k) {
        while (chains[k].p < ends[k]) step_one_run(chains[k]);
    }
    truth = chains[0];
    for (int k = 1; k < kChains; ++k) truth = join(truth, chains[k], logs[k - 1], ends[k]);
    return truth;
}

} // namespace

RunSize run_size(unsigned control) {
    const unsigned literal_mask = 0u - (control >> 7);
    // A literal: control - 127 bytes, a step of control - 126; a repeat
    // run: control + 3 bytes, a step of 2.
    return {literal_mask, control + 3u - (literal_mask & 130u), 2u + (literal_mask & (control - kLiteralFlag))};
}

std::int64_t skip_runs(const std::uint8_t*& in, const std::uint8_t* end, std::int64_t at, std::int64_t limit) {
    Chain chain{in, at};
    // Blocks whose every step, and the true chain's steps past the block's
    // end while it meets the next one, end by the limit.
    constexpr std::int64_t kBlockMostUnpacked = kMostUnpackedPerByte * (kBlockBytes + 2 * kTwoRuns);
    while (end - chain.p >= kBlockBytes + kTwoRuns && limit - chain.at >= kBlockMostUnpacked) {
        chain = walk_block(chain);
    }
    while (end - chain.p >= kTwoRuns) {
        Chain next = chain;
        step_two_runs(next);
        if (next.at > limit) break;
        chain = next;
    }
    in = chain.p;
    return chain.at;
}

} // namespace scrnconv
