/*
 * Draws whole frames from a ScreenModel and turns curses input into ScreenInput entries. The
 * constructor takes over the terminal and three signals, and the destructor gives them back. Draw
 * fills the screen from the top (title, notices, state, settings) and from the bottom (keys, input
 * line, hint), and the view for the mode gets the rows between. DrawDialogue records in
 * historyPages_ how far it could scroll, so that value is current only after a Draw. Signals
 * merely set gInterrupted, which the caller has to poll.
 */
#include "tools/voice_terminal/CursesScreen.h"

#include <curses.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cwchar>

#include "tools/voice_terminal/TerminalText.h"

namespace voiceterm {

namespace {

// Outside the class because a signal handler receives no object. The handler does no more than
// this store, since curses calls are not allowed there.
std::atomic<bool> gInterrupted{false};

extern "C" void OnSignal(int) { gInterrupted.store(true); }

// wcrtomb follows the current locale, so the bytes are UTF-8 only when the constructor's setlocale
// selected a UTF-8 one. A character it cannot convert gives an empty string.
std::string Utf8Of(wchar_t wc) {
  char buf[MB_LEN_MAX] = {};
  std::mbstate_t state{};
  size_t n = std::wcrtomb(buf, wc, &state);
  return n == static_cast<size_t>(-1) ? std::string() : std::string(buf, n);
}

// Callers compute rows without checking the screen's height, so rows outside it are dropped here.
// On a tiny screen LINES - keyRows + i in Draw can be negative.
void Put(int row, int col, const std::string& text, int width, attr_t attr = A_NORMAL) {
  if (row < 0 || row >= LINES || width <= 0) return;
  attron(attr);
  mvaddstr(row, col, Clip(text, width).c_str());
  attroff(attr);
}

std::vector<std::string> WrapAll(const std::vector<std::string>& lines, int width) {
  std::vector<std::string> rows;
  for (const auto& l : lines) {
    auto w = Wrap(l, width);
    rows.insert(rows.end(), w.begin(), w.end());
  }
  return rows;
}

void DrawSpeakerPanel(const ScreenModel& m, int top, int bottom) {
  Put(top, 0, "Language and voice (stored at once)", COLS, A_BOLD);
  int listTop = top + 1;
  // At least one row, so the selected item is still drawn when the space runs out.
  int rows = std::max(bottom - listTop, 1);
  int half = std::max(COLS / 2, 10);
  auto column = [&](const std::vector<std::string>& items, int selected, int col, int width) {
    // Keeps the selection near the middle, without empty rows past the end. With 40 items and 10
    // rows, item 20 gives first 15, item 2 gives 0 and item 38 gives 30. The inner max keeps the
    // upper bound at 0 for a list shorter than the panel.
    int first =
        std::clamp(selected - rows / 2, 0, std::max(static_cast<int>(items.size()) - rows, 0));
    for (int i = 0; i < rows && first + i < static_cast<int>(items.size()); ++i) {
      bool on = first + i == selected;
      Put(listTop + i, col, (on ? "> " : "  ") + items[static_cast<size_t>(first + i)], width,
          on ? A_REVERSE : A_NORMAL);
    }
  };
  // One column less than half leaves a gap between the two lists.
  column(m.languages, m.language, 0, half - 1);
  column(m.voices, m.voice, half, COLS - half);
}

void DrawSelection(const ScreenModel& m, int top) {
  Put(top, 0, "Choose a character", COLS, A_BOLD);
  Put(top + 2, 2,
      "<  " + m.speaker + "  >   (" + std::to_string(m.characterIndex + 1) + " of " +
          std::to_string(m.characterCount) + ")",
      COLS - 2, A_BOLD);
  Put(top + 3, 2, m.background, COLS - 2);
}

}  // namespace

CursesScreen::CursesScreen() {
  // Must come before initscr: ncursesw takes its character handling from the locale, and Utf8Of
  // needs it too.
  std::setlocale(LC_ALL, "");
  // Cleared before the handlers are installed, so a signal from an earlier screen does not end
  // this one and a new one is not lost.
  gInterrupted.store(false);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGHUP, OnSignal);
  initscr();
  raw();  // Ctrl-C and Ctrl-Q arrive as keys
  noecho();
  keypad(stdscr, TRUE);
  // get_wch then returns ERR when nothing is waiting, which is what ends the loop in ReadInput.
  nodelay(stdscr, TRUE);
  // Function keys also begin with the Escape character, so curses waits for more before reporting
  // a lone Escape; 25 ms keeps that wait unnoticeable.
  set_escdelay(25);
  curs_set(1);
}

CursesScreen::~CursesScreen() {
  // The terminal is restored while our handlers are still in place, so a signal at this moment
  // cannot kill the program halfway through.
  endwin();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
}

bool CursesScreen::Interrupted() const { return gInterrupted.load(); }

void CursesScreen::DrawDialogue(const ScreenModel& m, int top, int bottom) {
  int width = std::max(COLS, 1);
  std::vector<std::pair<std::string, attr_t>> rows;
  for (const auto& r : WrapAll(m.history, width)) rows.emplace_back(r, A_NORMAL);
  if (!m.reply.empty()) {
    std::vector<std::string> lines = m.reply;
    // Only the first line carries the name; the reply is drawn bold below the stored entries.
    lines[0] = m.speaker + ": " + lines[0];
    for (const auto& r : WrapAll(lines, width)) rows.emplace_back(r, A_BOLD);
  }
  int visible = bottom - top;
  if (visible <= 0) return;
  int total = static_cast<int>(rows.size());
  int page = std::max(visible - 1, 1);  // a page back keeps one row of the last view
  int hidden = std::max(total - visible, 0);
  // Rounded up so that the oldest rows can be reached. With 50 rows and 20 visible, page is 19 and
  // hidden 30, which gives 2 pages: scroll 1 starts at row 11, and scroll 2 is capped at 30 and
  // starts at row 0.
  historyPages_ = (hidden + page - 1) / page;
  int back = std::min(m.historyScroll * page, hidden);
  int first = std::max(total - visible - back, 0);
  for (int i = 0; i < visible && first + i < total; ++i) {
    const auto& [text, attr] = rows[static_cast<size_t>(first + i)];
    Put(top + i, 0, text, width, attr);
  }
  if (back > 0) {
    // Drawn last, over the bottom row of the dialogue.
    Put(bottom - 1, 0, "-- older entries: PgDn for newer --", width, A_REVERSE);
  }
}

// Keeps the order of typing and joins neighbouring characters: "ab", Enter, "c" become a text, a
// key and a text. The key member of a text entry means nothing, so isText has to be looked at
// first.
std::vector<ScreenInput> CursesScreen::ReadInput() {
  std::vector<ScreenInput> out;
  auto key = [&](eKey k) { out.push_back(ScreenInput{false, "", k}); };
  for (;;) {
    wint_t ch = 0;
    int kind = get_wch(&ch);
    if (kind == ERR) break;
    if (kind == KEY_CODE_YES) {
      switch (ch) {
        case KEY_ENTER:
          key(eKey::Enter);
          break;
        case KEY_BACKSPACE:
          key(eKey::Backspace);
          break;
        case KEY_LEFT:
          key(eKey::Left);
          break;
        case KEY_RIGHT:
          key(eKey::Right);
          break;
        case KEY_UP:
          key(eKey::Up);
          break;
        case KEY_DOWN:
          key(eKey::Down);
          break;
        case KEY_PPAGE:
          key(eKey::PageUp);
          break;
        case KEY_NPAGE:
          key(eKey::PageDown);
          break;
        default:
          if (ch == KEY_F(2)) key(eKey::HandsFree);
          if (ch == KEY_F(3)) key(eKey::Sound);
          if (ch == KEY_F(4)) key(eKey::Settings);
          if (ch == KEY_F(5)) key(eKey::Characters);
          if (ch == KEY_F(6)) key(eKey::PushToTalk);
          if (ch == KEY_F(7)) key(eKey::Share);
          if (ch == KEY_F(8)) key(eKey::StorePage);
          if (ch == KEY_F(10)) key(eKey::Quit);
          break;  // KEY_RESIZE and the rest: the next Draw fits the new size
      }
      continue;
    }
    switch (ch) {
      case L'\n':
      case L'\r':
        key(eKey::Enter);
        break;
      // Terminals differ in what Backspace sends; either code may arrive as a plain character and
      // not as KEY_BACKSPACE.
      case 127:
      case 8:
        key(eKey::Backspace);
        break;
      case 27:
        key(eKey::Escape);
        break;
      case 3:   // Ctrl-C
      case 17:  // Ctrl-Q
        key(eKey::Quit);
        break;
      default:
        if (ch >= 0x20) {
          if (!out.empty() && out.back().isText) {
            out.back().text += Utf8Of(static_cast<wchar_t>(ch));
          } else {
            out.push_back(ScreenInput{true, Utf8Of(static_cast<wchar_t>(ch)), eKey::Enter});
          }
        }
        break;
    }
  }
  return out;
}

void CursesScreen::Draw(const ScreenModel& m) {
  erase();
  int width = std::max(COLS, 1);
  // The padding carries the reverse bar across the full width; Put clips the excess.
  Put(0, 0, m.title + std::string(static_cast<size_t>(width), ' '), width, A_REVERSE);
  int row = 1;
  // The notices stay, but leave the dialogue most of a small screen.
  int noticeRows = std::max(LINES / 3, 2);
  for (const auto& n : WrapAll(m.notices, width)) {
    if (row > noticeRows) break;
    Put(row++, 0, n, width, A_BOLD);
  }
  Put(row, 0, m.speaker + " is " + m.state, width);
  // Drawn after the state line, so on a narrow screen the meter covers its end.
  if (!m.meter.empty()) Put(row, std::max(width - 12, 0), m.meter, 12);
  ++row;
  for (const auto& line : Wrap(m.settings, width)) Put(row++, 0, line, width, A_DIM);
  auto keys = Wrap(m.keys, width);
  int keyRows = static_cast<int>(keys.size());
  for (int i = 0; i < keyRows; ++i)
    Put(LINES - keyRows + i, 0, keys[static_cast<size_t>(i)], width, A_REVERSE);
  int inputRow = LINES - keyRows - 1;
  int bottom = inputRow;
  // The hint takes a row from the dialogue, not from the input line.
  if (!m.hint.empty()) Put(--bottom, 0, m.hint, width, A_BOLD);
  int top = row;
  // Views other than the dialogue thus report nothing to scroll.
  historyPages_ = 0;

  switch (m.mode) {
    case eMode::Speaker:
      DrawSpeakerPanel(m, top, inputRow);
      break;
    case eMode::Select:
      DrawSelection(m, top);
      break;
    case eMode::Intro:
      Put(top + 1, 2, "Quarnel Voice", width - 2, A_BOLD);
      break;
    case eMode::Chat:
    case eMode::Changing:
      DrawDialogue(m, top, bottom);
      break;
  }
  if (m.mode == eMode::Chat) {
    std::string prompt = m.inputEnabled ? "> " + m.input : "(waiting for the reply) " + m.input;
    // The input's end stays in view on a narrow screen.
    std::string shown = prompt;
    // Whole characters are dropped from the front, each lead byte with its continuation bytes. The
    // limit of width - 1 leaves a cell for the cursor.
    while (DisplayWidth(shown) > width - 1 && !shown.empty()) {
      size_t next = 1;
      while (next < shown.size() && (static_cast<unsigned char>(shown[next]) & 0xC0) == 0x80)
        ++next;
      shown.erase(0, next);
    }
    Put(inputRow, 0, shown, width);
    // Each Put moves the cursor, so it is placed after all drawing; refresh then leaves it at the
    // end of the input.
    move(inputRow, std::min(DisplayWidth(shown), width - 1));
    curs_set(1);
  } else {
    curs_set(0);
  }
  refresh();
}

}  // namespace voiceterm
