// A generated conversation of espeak-ng voices with the true speaker of every stretch of
// speech, and its scoring through the engine's C interface: the share of complete lines whose
// speaker index matches the true speaker under the best one-to-one mapping. Shared by the
// speaker tests and the speaker benchmark; needs espeak-ng and sox, nothing from a test
// framework.
#ifndef QUILLVANE_TESTS_SPEAKER_CONVERSATION_H
#define QUILLVANE_TESTS_SPEAKER_CONVERSATION_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <functional>
#include <string>
#include <vector>

#include "core/quillvane-c-api.h"
#include "tests/core/test-files.h"

namespace quillvane::testing_speaker {

struct Voice {
  std::string name;  // espeak-ng voice and variant
  int pitch;         // espeak-ng -p
};

// The evaluation speakers. The speaker model's training (tools/model-kit/speaker/voices.py)
// never uses these voice + variant pairs, at any pitch, nor these texts.
inline const std::vector<Voice>& evaluation_voices() {
  static const std::vector<Voice> voices = {
      {"en-us+m3", 40}, {"en-gb-x-rp+f2", 62}, {"en+m7", 55}, {"en-gb-scotland+f4", 72}};
  return voices;
}

// Turn texts of a planning meeting; each takes 3 to 8 seconds to speak (some are two sentences).
inline const std::vector<std::string>& turn_texts() {
  static const std::vector<std::string> texts = {
      "Good morning everyone, thanks for joining the call today, I hope you can all hear me.",
      "I think we should start with the mobile release. It is the most urgent item and the date is close.",
      "The build is green again, but two tests are still unstable on the older phones.",
      "Can we ship it on Wednesday if the fixes land tomorrow? Marketing would like to know by tonight.",
      "That depends on the review, and half of the team is travelling this week.",
      "I can take the review myself if somebody walks me through the changes. An hour should be enough, and we can record it for the others.",
      "Sure, I will set up a short session after lunch and send you the link.",
      "What about the customer complaints from last month? Did anyone look into them in detail?",
      "Most of them were about slow loading, and the cache change should help a lot.",
      "Do we have numbers to show that, or is it still a guess at this point?",
      "We measured it on the staging servers last night. Pages open about twice as fast now, even on slow networks.",
      "That is great news, please put the figures in the weekly summary for the board.",
      "Next topic is hiring. We still have one open position for a designer, and the team really needs the help before the autumn campaign starts.",
      "Three candidates reached the final round and the interviews are on Friday morning.",
      "Let us make sure that someone from support joins those interviews too. They will ask the right questions.",
      "Agreed, they know better than anyone what our users struggle with every day.",
      "Before we finish, does anyone have questions about the holiday schedule for the summer?",
      "I will be away for the first two weeks of August. My phone will be off, but Maria can reach me in an emergency.",
      "Please add it to the shared calendar so we can plan the releases around it.",
      "Okay, I think that covers everything. Thank you all, and see you at the same time next week.",
  };
  return texts;
}

struct Turn {
  int speaker;   // index into the conversation's voices
  double onset;  // seconds: first audible sample
  double end;    // seconds: last audible sample
};

struct Conversation {
  std::vector<float> samples;
  int sample_rate = 0;
  std::vector<Turn> turns;
  std::string error;  // set when synthesis failed
};

namespace detail {

using testing_files::quoted;

inline std::vector<float> speak(const Voice& voice, const std::string& text, int rate,
                                const std::filesystem::path& dir) {
  const auto raw = dir / "raw.wav";
  const auto converted = dir / "converted.wav";
  const std::string command = "espeak-ng -v " + quoted(voice.name) + " -p " + std::to_string(voice.pitch) +
                              " -w " + quoted(raw.string()) + " " + quoted(text) + " && sox -V1 -D " +
                              quoted(raw.string()) + " -r " + std::to_string(rate) + " -b 16 -c 1 " +
                              quoted(converted.string());
  if (std::system(command.c_str()) != 0) return {};
  return testing_files::read_wav_pcm16(converted);
}

}  // namespace detail

namespace detail {

// Speaks `text` with `voice` and appends it, followed by `pause` seconds of silence.
inline bool append_turn(Conversation& c, int speaker, const std::string& text, double pause,
                        const std::filesystem::path& dir) {
  const std::vector<float> speech = speak(evaluation_voices()[static_cast<size_t>(speaker)], text, c.sample_rate, dir);
  if (speech.empty()) {
    c.error = "speech synthesis failed for: " + text;
    return false;
  }
  size_t first = speech.size(), last = 0;
  for (size_t k = 0; k < speech.size(); ++k) {
    if (std::abs(speech[k]) > 0.02f) {
      first = std::min(first, k);
      last = k;
    }
  }
  const double offset = static_cast<double>(c.samples.size()) / c.sample_rate;
  c.turns.push_back({speaker, offset + static_cast<double>(first) / c.sample_rate,
                     offset + static_cast<double>(last + 1) / c.sample_rate});
  c.samples.insert(c.samples.end(), speech.begin(), speech.end());
  c.samples.resize(c.samples.size() + static_cast<size_t>(pause * c.sample_rate), 0.0f);
  return true;
}

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    char pattern[] = "/tmp/quillvane-speakers-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace detail

// `turn_count` turns of the first `voice_count` evaluation voices, each followed by a pause
// of 0.6 to 1.0 s. Consecutive turns always change speaker; with more than two voices the
// order follows a fixed pseudo-random sequence, so every run builds the same audio.
inline Conversation make_conversation(size_t voice_count, size_t turn_count, int sample_rate = 48000) {
  Conversation c;
  c.sample_rate = sample_rate;
  const detail::TemporaryDirectory dir;
  if (dir.path().empty()) {
    c.error = "cannot create a temporary directory";
    return c;
  }
  uint32_t state = 12345;
  int previous = -1;
  for (size_t i = 0; i < turn_count; ++i) {
    int speaker = static_cast<int>(i % voice_count);
    if (voice_count > 2) {
      do {
        state = state * 1103515245u + 12345u;
        speaker = static_cast<int>((state >> 16) % voice_count);
      } while (speaker == previous);
    }
    previous = speaker;
    const double pause = 0.6 + 0.1 * static_cast<double>(i % 5);
    if (!detail::append_turn(c, speaker, turn_texts()[i % turn_texts().size()], pause, dir.path())) break;
  }
  return c;
}

// One evaluation voice speaking `text` after 0.3 s of silence, followed by 1 s of silence.
inline Conversation single_turn(size_t voice, const std::string& text, int sample_rate = 48000) {
  Conversation c;
  c.sample_rate = sample_rate;
  const detail::TemporaryDirectory dir;
  if (dir.path().empty()) {
    c.error = "cannot create a temporary directory";
    return c;
  }
  c.samples.resize(static_cast<size_t>(0.3 * sample_rate), 0.0f);
  detail::append_turn(c, static_cast<int>(voice), text, 1.0, dir.path());
  return c;
}

// The turn that overlaps [start, start + duration] most, or -1 when none does.
inline int true_speaker(const Conversation& c, double start, double duration) {
  int best = -1;
  double best_overlap = 0.0;
  for (const Turn& t : c.turns) {
    const double overlap = std::min(start + duration, t.end) - std::max(start, t.onset);
    if (overlap > best_overlap) {
      best_overlap = overlap;
      best = t.speaker;
    }
  }
  return best;
}

// The largest share of lines whose found index maps to their true speaker, over all
// one-to-one mappings of speaker indexes to speakers. Lines with truth -1 never match.
inline double best_mapping_accuracy(const std::vector<int>& truth, const std::vector<int64_t>& found) {
  if (truth.empty()) return 0.0;
  std::vector<int64_t> indexes(found);
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  const int speakers = truth.empty() ? 0 : *std::max_element(truth.begin(), truth.end()) + 1;
  std::vector<int> mapping(indexes.size(), -1);  // index position -> speaker
  std::vector<bool> used(static_cast<size_t>(std::max(speakers, 0)), false);
  size_t best = 0;
  std::function<void(size_t)> assign = [&](size_t position) {
    if (position == indexes.size()) {
      size_t hits = 0;
      for (size_t i = 0; i < truth.size(); ++i) {
        const size_t at = static_cast<size_t>(std::lower_bound(indexes.begin(), indexes.end(), found[i]) - indexes.begin());
        hits += truth[i] >= 0 && found[i] >= 0 && mapping[at] == truth[i];
      }
      best = std::max(best, hits);
      return;
    }
    assign(position + 1);  // this index maps to no speaker
    for (int s = 0; s < speakers; ++s) {
      if (used[static_cast<size_t>(s)]) continue;
      used[static_cast<size_t>(s)] = true;
      mapping[position] = s;
      assign(position + 1);
      mapping[position] = -1;
      used[static_cast<size_t>(s)] = false;
    }
  };
  assign(0);
  return static_cast<double>(best) / static_cast<double>(truth.size());
}

struct Score {
  double accuracy = 0.0;
  size_t lines = 0;         // complete lines scored
  size_t speakers_found = 0;
  std::string error;
};

// Streams the conversation through a new stream of `transcriber` the way the client binding
// does (0.5 s of audio, then a transcript request), stops it and scores the final lines.
inline Score score_conversation(int32_t transcriber, const Conversation& c) {
  Score score;
  const int32_t stream = quillvane_create_stream(transcriber, 0);
  if (stream < 0 || quillvane_start_stream(transcriber, stream) != 0) {
    score.error = "cannot start a stream";
    return score;
  }
  transcript_t* out = nullptr;
  const size_t chunk = static_cast<size_t>(c.sample_rate / 2);
  for (size_t at = 0; at < c.samples.size(); at += chunk) {
    const size_t n = std::min(chunk, c.samples.size() - at);
    if (quillvane_transcribe_add_audio_to_stream(transcriber, stream, c.samples.data() + at, n, c.sample_rate, 0) !=
            0 ||
        quillvane_transcribe_stream(transcriber, stream, 0, &out) != 0) {
      score.error = "transcription failed";
      return score;
    }
  }
  if (quillvane_transcribe_stream(transcriber, stream, QUILLVANE_FLAG_FORCE_UPDATE, &out) != 0 ||
      quillvane_stop_stream(transcriber, stream) != 0 ||
      quillvane_transcribe_stream(transcriber, stream, 0, &out) != 0) {
    score.error = "stopping failed";
    return score;
  }
  std::vector<int> truth;
  std::vector<int64_t> found;
  for (uint64_t i = 0; i < out->line_count; ++i) {
    const transcript_line_t& line = out->lines[i];
    if (!line.is_complete) continue;
    truth.push_back(true_speaker(c, line.start_time, line.duration));
    found.push_back(line.has_speaker_id ? static_cast<int64_t>(line.speaker_index) : -1);
  }
  quillvane_free_stream(transcriber, stream);
  score.lines = truth.size();
  std::vector<int64_t> distinct(found);
  std::sort(distinct.begin(), distinct.end());
  score.speakers_found = static_cast<size_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
  score.accuracy = best_mapping_accuracy(truth, found);
  return score;
}

}  // namespace quillvane::testing_speaker

#endif  // QUILLVANE_TESTS_SPEAKER_CONVERSATION_H
