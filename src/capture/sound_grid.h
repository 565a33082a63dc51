#pragma once
// The recording's sound laid on its frame grid. The picture is a row of frame slots, each a fixed
// period long; the slots of one stretch of recording (from a start or a resume to a pause or the
// end) lie back to back from the instant the stretch began. The sound of a recording is the sound
// of those slots and nothing else: each stretch's slots take the microphone's samples of their own
// instants, through the sound clock's lines, so a pause cuts picture and sound on the same
// instants and any number of pauses leaves them in step. Time the microphone did not deliver (a
// gap in its input, a start after the first frame) becomes silence of its length.
#include <deque>
#include <utility>
#include <vector>

#include "capture/sound_clock.h"

struct AudioBlock;
using AudioBlocks = std::deque<AudioBlock>;

namespace recorder {

// A stretch of the frame grid: slot `first_slot` and those after it, up to the next stretch's,
// lie at `at` + (slot - first_slot) / FPS on the steady clock.
struct GridStretch {
    long long first_slot = 0;
    double at = 0.0;
};

// The microphone's samples as they came, block by block: `from[i]` is the index of the first
// frame of `blocks[i]` among all frames the stream delivered. Blocks may be emptied (sound of a
// pause, never used) and keep their place.
struct HeldSound {
    AudioBlocks& blocks;
    std::deque<unsigned long long>& from;
};

struct SoundOnGrid {
    // Frames per second that the slots' sound is made for: the rate it is played at.
    double rate = 0.0;
    // Frames per second of the sound clock's lines, the microphone's measured rate (0: `rate`).
    // Only a clock too far off to be played at its own rate differs from `rate`: its sound then
    // runs as recorded within each stretch.
    double slope = 0.0;
    double fps = 20.0;
};

// A run of the slots' sound (frames from slot 0's start) that is silence for want of input: it
// fell in break `gap` of the microphone's input (counted from 0), or, with `gap` -1, the
// microphone's buffer could not take it in time. In rising order.
struct SilentRun {
    unsigned long long from = 0, to = 0;
    long long gap = -1;
};
using SlotSilence = std::vector<SilentRun>;

// Frames of the microphone's input (by their index among all it delivered) that its buffer could
// not take in time and that are held as silence: [first, second).
using DroppedFrames = std::vector<std::pair<unsigned long long, unsigned long long>>;

// The sound of slots 0 .. slots - 1, back to back: slot k's sound begins llround(k * rate / fps)
// frames in. It ends early only where the microphone's sound does. `held` is used up on the way
// (its blocks go as they are passed), so the two never take twice the memory. The lines say when
// each frame was captured, on the grid's clock. `silence`, when given, gets where the slots'
// sound is silence for want of input: the breaks the slots fell in and the `dropped` frames.
AudioBlocks sound_of_slots(HeldSound held, int channels, const std::vector<SoundClock::Line>& lines,
                           const std::vector<GridStretch>& grid, long long slots,
                           const SoundOnGrid& how, SlotSilence* silence = nullptr,
                           const DroppedFrames& dropped = {});

}  // namespace recorder
