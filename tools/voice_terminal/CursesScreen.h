// The terminal screen through ncursesw: draws a ScreenModel and reads the keys. Owns the
// terminal between construction and destruction (the terminal is restored also when the
// program ends by a signal it handles: SIGINT, SIGTERM, SIGHUP end the run cleanly).
// Main thread only; one at a time.
#pragma once

#include <string>
#include <vector>

#include "tools/voice_terminal/Controller.h"
#include "tools/voice_terminal/ScreenModel.h"

namespace voiceterm {

struct ScreenInput {
  bool isText = false;
  std::string text;  // UTF-8, when isText
  eKey key = eKey::Enter;
};

class CursesScreen {
 public:
  CursesScreen();
  ~CursesScreen();
  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;

  // Everything typed since the last call; never blocks.
  std::vector<ScreenInput> ReadInput();
  void Draw(const ScreenModel& model);
  // A terminating signal arrived.
  bool Interrupted() const;
  // How many pages the dialogue drawn last can scroll back.
  int HistoryPages() const { return historyPages_; }

 private:
  // The dialogue and the reply fill rows [top, bottom), newest at the bottom.
  void DrawDialogue(const ScreenModel& m, int top, int bottom);

  int historyPages_ = 0;
};

}  // namespace voiceterm
