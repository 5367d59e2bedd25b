/*
 * Tests the path of a reply to speech: SplitTextIntoParts cuts it at punctuation, CollectNextChunk
 * joins the pieces into chunks long enough to speak, and TtsAddress puts a chunk into a
 * percent-encoded request. The index returned with a chunk is the only state between fetches and
 * must be passed to the next call. Chunks runs that loop to the end for the tests.
 */
#include "GameAsset/Scripts/UI/SpeechText.h"

#include <gtest/gtest.h>

namespace voice {
namespace {

using Pieces = std::vector<std::string>;

// Every chunk a reply yields, as the speech queue collects them one fetch after another.
Pieces Chunks(const std::string& reply, int* lastIndex = nullptr) {
  Pieces pieces = SplitTextIntoParts(reply);
  Pieces chunks;
  // The index names the last piece used, so -1 means that none has been taken.
  int index = -1;
  for (;;) {
    SentenceChunk c = CollectNextChunk(pieces, index);
    if (c.currentSentenceIndex >= static_cast<int>(pieces.size()) && c.text.empty()) {
      index = c.currentSentenceIndex;
      break;
    }
    index = c.currentSentenceIndex;
    if (!c.text.empty()) chunks.push_back(c.text);
  }
  if (lastIndex) *lastIndex = index;
  return chunks;
}

TEST(SpeechText, RepliesAreCutAtTheDelimitersKeepingEmptyPieces) {
  struct Case {
    std::string text;
    Pieces pieces;
  } cases[] = {
      {"Hello, how are you? I'm fine.", {"Hello", " how are you", " I'm fine", ""}},
      {"Hi!", {"Hi", ""}},
      {"...", {"", "", "", ""}},
      {"no delimiter at all", {"no delimiter at all"}},
      {"", {""}},
      {"a,,b", {"a", "", "b"}},
      {"你好，世界。再见！真的？", {"你好", "世界", "再见", "真的", ""}},
      {"mixed，and.", {"mixed", "and", ""}},
      {"¿Qué tal? ¡Bien!", {"¿Qué tal", " ¡Bien", ""}},  // only the closing marks cut
  };
  for (const auto& c : cases) EXPECT_EQ(SplitTextIntoParts(c.text), c.pieces) << c.text;
}

TEST(SpeechText, ChunksHoldAtLeastTenUtf16UnitsOrTheRestOfTheReply) {
  struct Case {
    std::string reply;
    Pieces chunks;
  } cases[] = {
      {"Hello, how are you? I'm fine.", {"Hello how are you", " I'm fine"}},
      {"Hi!", {"Hi"}},
      {"...", {}},
      {"A long reply without any delimiter goes as one chunk however long it is",
       {"A long reply without any delimiter goes as one chunk however long it is"}},
      {"Exactly 10!Next one here.", {"Exactly 10", "Next one here"}},
      {"Nine char!x.", {"Nine charx"}},
      {"0123456789.x", {"0123456789", "x"}},
      // Five characters outside the basic plane are ten UTF-16 units: a chunk on their own.
      {"😀😀😀😀😀.ab", {"😀😀😀😀😀", "ab"}},
      // Nine CJK characters are nine units: the next piece is joined.
      {"一二三四五六七八九。十。", {"一二三四五六七八九十"}},
  };
  // "Hello" has five units, so " how are you" is joined to reach 17. "Nine char" has nine and
  // takes the "x" too, while "Exactly 10" has ten and stands alone. The delimiters are gone from
  // the joined text.
  for (const auto& c : cases) EXPECT_EQ(Chunks(c.reply), c.chunks) << c.reply;
}

TEST(SpeechText, IndexStandsBeyondTheLastPieceWhenThePiecesRunOut) {
  Pieces pieces = SplitTextIntoParts("Hello, how are you? I'm fine.");
  SentenceChunk first = CollectNextChunk(pieces, -1);
  EXPECT_EQ(first.text, "Hello how are you");
  EXPECT_EQ(first.currentSentenceIndex, 1);
  SentenceChunk second = CollectNextChunk(pieces, first.currentSentenceIndex);
  EXPECT_EQ(second.text, " I'm fine");
  EXPECT_EQ(second.currentSentenceIndex, 4);  // already past piece 3 while this is fetched
  SentenceChunk none = CollectNextChunk(pieces, second.currentSentenceIndex);
  EXPECT_EQ(none.text, "");
  EXPECT_EQ(none.currentSentenceIndex, 5);
  int last = 0;
  Chunks("...", &last);
  // All four pieces are empty, so a single call passes them and ends at index 4 with no text.
  EXPECT_EQ(last, 4);
  EXPECT_EQ(CollectNextChunk({}, -1).text, "");
}

TEST(SpeechText, QueryValuesArePercentEncodedUtf8) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Hello how are you", "Hello%20how%20are%20you"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b=c&d?e/f#g%h", "a%2Bb%3Dc%26d%3Fe%2Ff%23g%25h"},
      {"I'm", "I%27m"},
      {"grüß", "gr%C3%BC%C3%9F"},
      {"你好", "%E4%BD%A0%E5%A5%BD"},
      {"😀", "%F0%9F%98%80"},
      {"\xFF", "%EF%BF%BD"},  // invalid input is sent as U+FFFD
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentEncode(c.in), c.out) << c.in;
  // The space that a chunk keeps from the split is sent too, as %20.
  EXPECT_EQ(TtsAddress("http://127.0.0.1:8080", " I'm fine", "en-US-AnaNeural"),
            "http://127.0.0.1:8080/tts?text=%20I%27m%20fine&speaker=en-US-AnaNeural");
}

}  // namespace
}  // namespace voice
