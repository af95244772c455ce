// Text descriptions of lines and transcripts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "binding/transcript.h"

namespace {

using QuillvaneVoice::describeFloat;
using QuillvaneVoice::Transcript;
using QuillvaneVoice::TranscriptLine;

// Checks the text forms of lines and transcripts, from single floats up to a whole transcript, and
// what counts as an empty line. This sample line feeds three of the tests: it sets most fields
// away from their defaults, leaves isNew and hasTextChanged false, and holds audio so that its
// absence from the description can be seen.
TranscriptLine sampleLine() {
  TranscriptLine line;
  line.text = "Hello, world";
  line.startTime = 1.0f;
  line.duration = 0.1f;
  // The largest unsigned 64-bit value; a signed conversion on the way to the text would print -1.
  line.lineId = 18446744073709551615ull;
  line.isComplete = true;
  line.isUpdated = true;
  line.hasSpeakerId = true;
  line.speakerId = 7;
  line.speakerIndex = 2;
  line.audioData = std::vector<float>{0.5f};
  return line;
}

TEST(TranscriptLine, DescribesEveryFieldButTheAudio) {
  EXPECT_EQ(sampleLine().description(),
            "TranscriptLine(text: Hello, world, startTime: 1.0, duration: 0.1, lineId: 18446744073709551615, "
            "isComplete: true, isUpdated: true, isNew: false, hasTextChanged: false, hasSpeakerId: true, "
            "speakerId: 7, speakerIndex: 2)");
}

TEST(TranscriptLine, FloatsUseTheirShortestExactFormWithAPoint) {
  EXPECT_EQ(describeFloat(1.0f), "1.0");
  EXPECT_EQ(describeFloat(0.0f), "0.0");
  EXPECT_EQ(describeFloat(-2.0f), "-2.0");
  EXPECT_EQ(describeFloat(0.1f), "0.1");
  EXPECT_EQ(describeFloat(12.345f), "12.345");
  // Eight digits are needed here, since 0.3333333 reads back as a different float.
  EXPECT_EQ(describeFloat(1.0f / 3.0f), "0.33333334");
  EXPECT_EQ(describeFloat(1e20f), "1.0e+20");
  EXPECT_EQ(describeFloat(1e-7f), "1.0e-07");
  EXPECT_EQ(describeFloat(1.2e6f), "1.2e+06");            // shorter than 1200000.0
  EXPECT_EQ(describeFloat(10000.0f), "10000.0");          // as long as 1.0e+04: the fixed form
  EXPECT_EQ(describeFloat(123456790.0f), "123456792.0");  // a float's integer digits are exact
  EXPECT_EQ(describeFloat(std::numeric_limits<float>::infinity()), "inf");
  // Whatever form is chosen, reading the text back must give exactly the same float, and the point
  // must be there even with an exponent.
  for (float value : {0.1f, 1.0f / 3.0f, 123456.79f, 1e-7f, 1.2e6f, 3e38f, -1e10f}) {
    EXPECT_EQ(std::stof(describeFloat(value)), value) << describeFloat(value);
    EXPECT_NE(describeFloat(value).find('.'), std::string::npos) << describeFloat(value);
  }
}

TEST(TranscriptLine, OnlyTheAllDefaultLineIsEmpty) {
  EXPECT_TRUE(TranscriptLine{}.isEmpty());
  TranscriptLine withAudio;
  // Audio that is present but has no samples still differs from the default, where the optional
  // holds nothing.
  withAudio.audioData = std::vector<float>{};
  EXPECT_FALSE(withAudio.isEmpty());
  EXPECT_FALSE(sampleLine().isEmpty());
}

TEST(Transcript, JoinsLineDescriptionsWithLineFeeds) {
  EXPECT_EQ(Transcript{}.description(), "Transcript(lines: )");
  TranscriptLine second;
  second.text = "second";
  const Transcript transcript{{sampleLine(), second}};
  // The line feed stands between lines only, with none after the last.
  EXPECT_EQ(transcript.description(),
            "Transcript(lines: " + sampleLine().description() + "\n" + second.description() + ")");
}

}  // namespace
