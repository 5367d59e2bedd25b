// The chat's speech output against the local backend: real HTTP on loopback, MPEG made by
// espeak-ng and LAME, decoded by libmpg123, played on the null player over the scripted
// host clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "GameAsset/Scripts/Data/SettingsKeys.h"
#include "GameAsset/Scripts/UI/UIChat.h"
#include "GameAsset/Scripts/UI/UILanguageSpeaker.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/MpegDecoder.h"
#include "support/app/ChatScene.h"
#include "support/app/HostHarness.h"
#include "tools/local_backend/LocalBackend.h"

namespace voice {
namespace {

using localbackend::Fault;
using localbackend::LocalBackend;
using qvtest::ChatScene;
using qvtest::HostHarness;
using Texts = std::vector<std::string>;

// The backend's speech handler, recording what it served and holding chosen requests
// (by their number, from 0) until the test releases them.
class SpeechServer {
 public:
  // One answered request; mpeg is empty if the encoder returned nothing.
  struct Served {
    std::string text, speaker, mpeg;
  };

  // The returned handler keeps a pointer to this object and runs on the server's threads, so this
  // object has to outlive the running server.
  LocalBackend::TtsHandler Handler() {
    return
        [this](const std::string& text, const std::string& speaker) -> std::optional<std::string> {
          int number;
          {
            std::unique_lock lock(mutex_);
            // The number is taken and announced before the wait, so arrived() counts held requests
            // too and a test can wait for one to reach the server.
            number = arrived_++;
            changed_.notify_all();
            // Waiting gives up the mutex, so Hold and Release can get in. Each release wakes all
            // waiters, and those whose number is still held go back to sleep.
            changed_.wait(lock, [&] { return all_ || !held_.count(number); });
          }
          // Counted after the hold and outside the mutex. Under the lock the encoding would run
          // one request at a time and an overlap could never show; a held request doesn't count as
          // active.
          if (++active_ > 1) overlapped_ = true;
          std::optional<std::string> mpeg = LocalBackend::DefaultTtsHandler()(text, speaker);
          --active_;
          std::lock_guard lock(mutex_);
          // Entries stand in the order of completion, so a held request is listed after those that
          // overtook it.
          served_.push_back(Served{text, speaker, mpeg.value_or("")});
          return mpeg;
        };
  }
  // Has to be called before the request arrives; one that has already passed the wait is not
  // stopped.
  void Hold(int number) {
    std::lock_guard lock(mutex_);
    held_.insert(number);
  }
  void Release(int number) {
    std::lock_guard lock(mutex_);
    held_.erase(number);
    changed_.notify_all();
  }
  // Opens the gate for good: later requests pass as well, even if their number is held.
  void ReleaseAll() {
    std::lock_guard lock(mutex_);
    all_ = true;
    changed_.notify_all();
  }
  int arrived() const {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  std::vector<Served> served() const {
    std::lock_guard lock(mutex_);
    return served_;
  }
  bool overlapped() const { return overlapped_; }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> held_;
  bool all_ = false;
  int arrived_ = 0;
  // Atomic because the handler changes it without holding the mutex.
  std::atomic<int> active_{0};
  std::atomic<bool> overlapped_{false};
  std::vector<Served> served_;
};

class ChatSpeech : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default handler is empty in a build without the encoder. Skipping here skips the test
    // body, but TearDown still runs.
    if (!LocalBackend::DefaultTtsHandler()) GTEST_SKIP() << "built without the speech encoder";
    // Language and voice are static and may have been changed by an earlier test.
    SettingsKeys::Language = SettingsKeys::DEFAULT_LANGUAGE;
    SettingsKeys::LanguageSpeaker = SettingsKeys::DEFAULT_LANGUAGE_SPEAKER;
    backend.SetTtsHandler(speech.Handler());
    backend.Start();
    host::AppSettings settings;
    settings.backendBaseUrl = backend.BaseUrl();
    harness = std::make_unique<HostHarness>(qvtest::eHttpKind::Real, settings);
    player = std::make_unique<host::NullAudioPlayer>(harness->clock());
    scene = std::make_unique<ChatScene>(harness->host());
    chat().SpeechPlayer = player.get();
    // The argument is the mute state: false turns speech output on, true turns it off.
    chat().UpdateSpeakAttributes(false);
    harness->Frame();  // Start
  }
  void TearDown() override {
    speech.ReleaseAll();  // before the server joins its threads
    // These pointers are still null after a skipped SetUp, which reset() accepts. The scene is
    // built on the harness's host and therefore goes first.
    scene.reset();
    harness.reset();
    backend.Stop();
  }

  UIChat& chat() { return *scene->chat; }
  bool Speak() const { return scene->animator->GetBool("Speak"); }
  // Counts the writes that resume listening since the fixture was set up. Tests with several turns
  // take the value beforehand and compare the difference.
  size_t Calibrations() const {
    size_t n = 0;
    for (auto s : scene->capture->written) n += s == RepeatStates::Calibrating;
    return n;
  }
  // Lists every speech request since the server started, so tests with several replies have to
  // skip the earlier ones.
  Texts RequestedTexts() const {
    Texts out;
    for (const auto& r : backend.RequestsTo("/tts")) out.push_back(r.query.at("text"));
    return out;
  }
  Texts PlayedNames() const {
    Texts out;
    for (const auto& c : player->played()) out.push_back(c->name());
    return out;
  }
  // Runs frames until the speaking phase is over, checking on every frame that at most
  // one request is in flight and that "Speak" is on exactly while audio plays.
  void SpeakToTheEnd() {
    // The condition runs on each frame, which makes the expectations inside it per-frame checks.
    bool ok = harness->RunUntil([&] {
      EXPECT_LE(harness->http()->InFlightCount(), 1u);
      EXPECT_EQ(Speak(), player->isPlaying()) << "frame " << harness->host().FrameCount();
      return !chat().isSpeaking && !chat().IsSpeechFetchRunning();
    });
    ASSERT_TRUE(ok);
    harness->RunFor(1);  // nothing more happens afterwards
  }

  // Runs frames until `count` speech requests have reached the server.
  bool RunUntilArrived(int count) {
    // A count, not a request number: to wait for request 1, pass 2. Held requests count as
    // arrived.
    return harness->RunUntil([&] { return speech.arrived() >= count; });
  }

  // Declared before the backend, whose handler points to it, so it is destroyed after the backend.
  SpeechServer speech;
  LocalBackend backend;
  std::unique_ptr<HostHarness> harness;
  std::unique_ptr<host::NullAudioPlayer> player;
  std::unique_ptr<ChatScene> scene;
};

TEST_F(ChatSpeech, AReplyOfThreeSentencesIsFetchedOneAtATimeAndPlayedInOrderWithTheStoredVoice) {
  // The stored choice must be in place before InitCurrentSpeaker turns it into a voice; German
  // with 6 gives the speaker expected in the requests below.
  harness->preferences().SetString(SettingsKeys::GAME_LANGUAGE, "German");
  harness->preferences().SetInt(SettingsKeys::GAME_SPEAKER, 6);
  auto& speakerObject = harness->host().CreateObject("SpeakerPanel");
  speakerObject.AddComponent<UILanguageSpeaker>(nullptr, nullptr).InitCurrentSpeaker();

  // The backend answers "You said: " and the utterance.
  scene->input->SetText("Guten Morgen. Wie geht es dir heute? Ich hoffe es geht dir gut.");
  ASSERT_TRUE(scene->send->Click());
  // Calibrating is written once, on the frame after the last clip has played out.
  bool sawEnd = false;
  ASSERT_TRUE(harness->RunUntil([&] {
    EXPECT_LE(harness->http()->InFlightCount(), 1u);
    EXPECT_EQ(Speak(), player->isPlaying()) << "frame " << harness->host().FrameCount();
    if (!sawEnd && Calibrations() == 1) {
      // Set on the first frame that shows the write, so the clip count and the silent player are
      // checked at exactly that moment.
      sawEnd = true;
      EXPECT_EQ(player->played().size(), 3u);
      EXPECT_FALSE(player->isPlaying());
    }
    return sawEnd;
  }));
  // Gives a wrongly repeated write time to appear before the counts are checked again at the end.
  harness->RunFor(2);

  // Cutting drops the delimiter but keeps the space after it. The colon in "You said:" is no
  // delimiter and stays in the first chunk.
  const Texts chunks{"You said: Guten Morgen", " Wie geht es dir heute",
                     " Ich hoffe es geht dir gut"};
  EXPECT_EQ(RequestedTexts(), chunks);
  for (const auto& r : backend.RequestsTo("/tts")) {
    EXPECT_EQ(r.query.at("speaker"), "de-DE-KatjaNeural");
    EXPECT_EQ(r.Header("Accept"), "application/json");
  }
  EXPECT_FALSE(speech.overlapped());
  // Played in order, each clip the decoded audio the server sent for its chunk.
  EXPECT_EQ(PlayedNames(), (Texts{"0", "1", "2"}));
  auto served = speech.served();
  // The loop indexes chunks and played clips by this count, so a wrong size has to end the test
  // here.
  ASSERT_EQ(served.size(), 3u);
  for (size_t i = 0; i < served.size(); ++i) {
    EXPECT_EQ(served[i].text, chunks[i]);
    // The served bytes are decoded again independently and compared by samples and frequency; the
    // clip name plays no part.
    auto decoded = host::DecodeMpeg(
        std::span(reinterpret_cast<const uint8_t*>(served[i].mpeg.data()), served[i].mpeg.size()),
        "x");
    ASSERT_NE(decoded.clip, nullptr) << decoded.error;
    EXPECT_EQ(player->played()[i]->samples(), decoded.clip->samples()) << i;
    EXPECT_EQ(player->played()[i]->frequency(), decoded.clip->frequency()) << i;
  }
  EXPECT_FALSE(Speak());
  EXPECT_EQ(Calibrations(), 1u);
  EXPECT_EQ(scene->capture->written.size(), 1u);
}

TEST_F(ChatSpeech, RepliesAreCutIntoTheChunksThatAreFetched) {
  // A short piece is joined with what follows, without its delimiter: "Hello" and " how are you"
  // become one chunk. The Chinese case shows that this also happens across a full stop. A reply of
  // delimiters alone fetches nothing.
  struct Case {
    std::string reply;
    Texts fetched;
  } cases[] = {
      {"Hello, how are you? I'm fine.", {"Hello how are you", " I'm fine"}},
      {"...", {}},
      {"Hi!", {"Hi"}},
      {"你好，世界。今天天气很好，我们走吧。", {"你好世界今天天气很好", "我们走吧"}},
      {"A reply without any delimiter is fetched as one chunk however long it is",
       {"A reply without any delimiter is fetched as one chunk however long it is"}},
  };
  // Number of requests made by the earlier cases; the list from the server is cumulative.
  size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    size_t calibrations = Calibrations();
    size_t played = player->played().size();
    chat().SplitTextIntoParts(c.reply);
    SpeakToTheEnd();
    Texts all = RequestedTexts();
    EXPECT_EQ(Texts(all.begin() + static_cast<long>(before), all.end()), c.fetched);
    before = all.size();
    EXPECT_EQ(player->played().size() - played, c.fetched.size());
    // Each reply resumes listening exactly once, even "...", which has nothing to speak.
    EXPECT_EQ(Calibrations(), calibrations + 1);
    EXPECT_FALSE(Speak());
  }
}

TEST_F(ChatSpeech, TheTurnWaitsForTheLastChunkStillOnItsWay) {
  // " I'm fine" is formed by running out of pieces: the index already stands beyond the
  // last piece while it is fetched.
  speech.Hold(1);
  chat().SplitTextIntoParts("Hello, how are you? I'm fine.");
  ASSERT_TRUE(RunUntilArrived(2));
  harness->RunFor(20);  // the first clip has played out long ago; the second is held
  EXPECT_EQ(player->played().size(), 1u);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_FALSE(Speak());
  // Nothing plays, so only the pending fetch keeps the turn open. Ending it here would resume
  // listening before the last chunk is spoken.
  EXPECT_TRUE(chat().isSpeaking);
  EXPECT_EQ(Calibrations(), 0u);

  speech.Release(1);
  SpeakToTheEnd();
  // Clip names need not be consecutive: with joined pieces the two chunks are called "1" and "4".
  EXPECT_EQ(PlayedNames(), (Texts{"1", "4"}));
  EXPECT_EQ(Calibrations(), 1u);
}

TEST_F(ChatSpeech, AFailedChunkIsSkippedAndTheRestIsSpoken) {
  struct Case {
    const char* name;
    Fault fault;
    bool hang;  // held at the server past the time-out
    const char* logged;
  } cases[] = {
      {"HTTP error status", Fault{0, 500, std::nullopt, false}, false, "HTTP error 500"},
      {"dropped connection", Fault{0, 0, std::nullopt, true}, false, host::kHttpErrorReceive},
      {"not MPEG audio", Fault{0, 0, std::string("{\"error\":\"none\"}"), false}, false,
       "MPEG decode error"},
      {"no answer within 30 s", Fault{}, true, host::kHttpErrorTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness->log().Clear();
    size_t played = player->played().size();
    size_t calibrations = Calibrations();
    // Request numbers run on across the cases, so the held one is counted from here: with base 4,
    // the second chunk is request 5.
    const int base = speech.arrived();
    // Faults are used up in order, one per request, so this empty one takes the first chunk's
    // place and the next hits the second.
    backend.InjectFault("/tts", Fault{});  // the first chunk is answered normally
    if (c.hang) {
      speech.Hold(base + 1);
    } else {
      backend.InjectFault("/tts", c.fault);
    }
    chat().SplitTextIntoParts("First sentence here. Second sentence here. Third sentence here.");
    if (c.hang) {
      ASSERT_TRUE(RunUntilArrived(base + 2));
      // Stops one second short of the time-out, where the fetch must still be running; the two
      // seconds after that carry it past the limit.
      harness->RunFor(UIChat::kSpeechTimeoutSeconds - 1);
      EXPECT_TRUE(chat().IsSpeechFetchRunning());
      EXPECT_EQ(Calibrations(), calibrations);  // still speaking while the fetch runs
      harness->RunFor(2);
    }
    SpeakToTheEnd();
    EXPECT_TRUE(harness->log().Contains(c.logged));
    ASSERT_EQ(player->played().size(), played + 2);
    EXPECT_EQ(player->played()[played]->name(), "0");
    // The gap between "0" and "2" shows that it was the second chunk that was skipped.
    EXPECT_EQ(player->played()[played + 1]->name(), "2");
    EXPECT_EQ(Calibrations(), calibrations + 1);
    // Frees the server's waiting handler; the client gave up on this request long ago.
    if (c.hang) speech.Release(base + 1);
  }
}

TEST_F(ChatSpeech, MutingMidTurnStopsThePlayerAndDropsLateReplies) {
  // The second round unmutes before the late reply arrives, so dropping it can't depend on the
  // mute state at arrival.
  for (bool unmuteBeforeTheReply : {false, true}) {
    SCOPED_TRACE(unmuteBeforeTheReply ? "unmuted again" : "muted");
    size_t played = player->played().size();
    size_t requests = backend.RequestsTo("/tts").size();
    size_t calibrations = Calibrations();
    // The first chunk takes number arrived() and the second the one after it.
    const int second = speech.arrived() + 1;
    speech.Hold(second);
    chat().SplitTextIntoParts("The first sentence is long. The second one is held back.");
    ASSERT_TRUE(harness->RunUntil([&] { return player->isPlaying(); }));
    ASSERT_TRUE(RunUntilArrived(second + 1));
    EXPECT_TRUE(Speak());

    chat().UpdateSpeakAttributes(true);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(Speak());
    EXPECT_EQ(Calibrations(), calibrations + 1);  // listening resumes at once
    if (unmuteBeforeTheReply) chat().UpdateSpeakAttributes(false);

    // The reply comes in only now, after the muting; the clip count below must still be that of
    // the first chunk alone.
    speech.Release(second);
    ASSERT_TRUE(harness->RunUntil([&] { return !chat().IsSpeechFetchRunning(); }));
    harness->RunFor(5);
    EXPECT_EQ(player->played().size(), played + 1);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(Speak());
    EXPECT_EQ(backend.RequestsTo("/tts").size(), requests + 2);  // no further chunk fetched
    EXPECT_EQ(Calibrations(), calibrations + 1);
    // Turns output on again for the next round.
    chat().UpdateSpeakAttributes(false);
  }
}

TEST_F(ChatSpeech, WithOutputOffTheReplyIsOnlyShownAndListeningResumesAtOnce) {
  chat().UpdateSpeakAttributes(true);
  scene->input->SetText("Hello there. How are you?");
  ASSERT_TRUE(scene->send->Click());
  // Without speech the turn is over once the reply is shown, so no clip has to be waited for.
  ASSERT_TRUE(harness->RunUntil([&] { return !chat().IsTurnRunning(); }));
  harness->RunFor(1);
  EXPECT_EQ(scene->text->text(), "You said: Hello there. How are you?");
  EXPECT_TRUE(backend.RequestsTo("/tts").empty());
  EXPECT_EQ(Calibrations(), 1u);
  EXPECT_TRUE(player->played().empty());
}

TEST_F(ChatSpeech, ANewReplyDropsTheFetchOfTheReplyBefore) {
  speech.Hold(1);
  chat().SplitTextIntoParts("The first sentence is long. The second one is held back.");
  ASSERT_TRUE(harness->RunUntil([&] { return player->isPlaying(); }));
  ASSERT_TRUE(RunUntilArrived(2));
  // Comes while the first clip plays and the second chunk is still held at the server.
  chat().SplitTextIntoParts("Another reply comes. It is spoken alone.");
  SpeakToTheEnd();  // one request in flight at every frame
  // Lets the old chunk finish after the new reply is spoken; it must not be played any more.
  speech.Release(1);
  harness->RunFor(2);
  EXPECT_EQ(RequestedTexts(), (Texts{"The first sentence is long", " The second one is held back",
                                     "Another reply comes", " It is spoken alone"}));
  // One clip of the first reply and two of the second.
  EXPECT_EQ(player->played().size(), 3u);
  // The reply that was replaced doesn't resume listening; only the end of the new one does.
  EXPECT_EQ(Calibrations(), 1u);
}

TEST_F(ChatSpeech, StoppingTheChatEndsSpeechAndItsFetch) {
  speech.Hold(1);
  chat().SplitTextIntoParts("The first sentence is long. The second one is held back.");
  ASSERT_TRUE(harness->RunUntil([&] { return player->isPlaying(); }));
  ASSERT_TRUE(RunUntilArrived(2));
  // Muting resumes listening at once, whereas Stop writes no state at all.
  chat().Stop();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_FALSE(Speak());
  EXPECT_FALSE(chat().IsSpeechFetchRunning());
  speech.Release(1);
  harness->RunFor(5);
  EXPECT_EQ(player->played().size(), 1u);
  EXPECT_EQ(Calibrations(), 0u);  // the screen that stopped the chat decides what follows
}

}  // namespace
}  // namespace voice
