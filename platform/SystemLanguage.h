// The system language's name in English ("German", "Chinese"), as the app's first run
// uses it to pick a catalogue language. On Linux it comes from the locale settings: the
// first set of LC_ALL, LC_MESSAGES and LANG, whose language code ("de" of "de_DE.UTF-8")
// is mapped to its English name. Empty when unset, "C"/"POSIX" or an unknown code.
// Pure functions apart from SystemLanguageName (reads the environment); any thread.
#pragma once

#include <string>
#include <string_view>

namespace host {

// English name of an ISO 639 language code (any case), or "" when unknown.
std::string LanguageNameOfCode(std::string_view code);

// English name of the language of a locale value such as "pt_BR.UTF-8@euro".
std::string LanguageNameOfLocale(std::string_view locale);

// The locale value that decides the message language: the first non-empty of the three.
std::string_view MessagesLocale(std::string_view lcAll, std::string_view lcMessages,
                                std::string_view lang);

// The system language name from this process's environment.
std::string SystemLanguageName();

}  // namespace host
