/*
 * Turns the process's locale settings into an English language name in three steps: MessagesLocale
 * picks one value, LanguageNameOfLocale cuts it down to the language code, and LanguageNameOfCode
 * looks that up in a fixed table. An empty string means no match at the end of that path, and no
 * step goes back to try another variable.
 */
#include "platform/SystemLanguage.h"

#include <cstdlib>

namespace host {

namespace {

// Codes in the table must be lower case, since the lookup lowers its input but compares the
// table's text as it stands.
struct CodeName {
  const char* code;
  const char* name;
};

// ISO 639-1 codes (and the three-letter ones without a two-letter form) with their
// English names; legacy codes still found in locales ("iw", "in") included.
const CodeName kLanguages[] = {
    {"af", "Afrikaans"},
    {"am", "Amharic"},
    {"ar", "Arabic"},
    {"az", "Azerbaijani"},
    {"be", "Belarusian"},
    {"bg", "Bulgarian"},
    {"bn", "Bengali"},
    {"bs", "Bosnian"},
    {"ca", "Catalan"},
    {"cs", "Czech"},
    {"cy", "Welsh"},
    {"da", "Danish"},
    {"de", "German"},
    {"el", "Greek"},
    {"en", "English"},
    {"eo", "Esperanto"},
    {"es", "Spanish"},
    {"et", "Estonian"},
    {"eu", "Basque"},
    {"fa", "Persian"},
    {"fi", "Finnish"},
    {"fil", "Filipino"},
    {"fo", "Faroese"},
    {"fr", "French"},
    {"ga", "Irish"},
    {"gl", "Galician"},
    {"gu", "Gujarati"},
    {"he", "Hebrew"},
    {"hi", "Hindi"},
    {"hr", "Croatian"},
    {"hu", "Hungarian"},
    {"hy", "Armenian"},
    {"id", "Indonesian"},
    {"in", "Indonesian"},
    {"is", "Icelandic"},
    {"it", "Italian"},
    {"iw", "Hebrew"},
    {"ja", "Japanese"},
    {"jv", "Javanese"},
    {"ka", "Georgian"},
    {"kk", "Kazakh"},
    {"km", "Khmer"},
    {"kn", "Kannada"},
    {"ko", "Korean"},
    {"ky", "Kyrgyz"},
    {"lo", "Lao"},
    {"lt", "Lithuanian"},
    {"lv", "Latvian"},
    {"mk", "Macedonian"},
    {"ml", "Malayalam"},
    {"mn", "Mongolian"},
    {"mr", "Marathi"},
    {"ms", "Malay"},
    {"mt", "Maltese"},
    {"my", "Burmese"},
    {"nb", "Norwegian Bokmål"},
    {"ne", "Nepali"},
    {"nl", "Dutch"},
    {"nn", "Norwegian Nynorsk"},
    {"no", "Norwegian"},
    {"pa", "Punjabi"},
    {"pl", "Polish"},
    {"ps", "Pashto"},
    {"pt", "Portuguese"},
    {"ro", "Romanian"},
    {"ru", "Russian"},
    {"si", "Sinhala"},
    {"sk", "Slovak"},
    {"sl", "Slovenian"},
    {"so", "Somali"},
    {"sq", "Albanian"},
    {"sr", "Serbian"},
    {"su", "Sundanese"},
    {"sv", "Swedish"},
    {"sw", "Swahili"},
    {"ta", "Tamil"},
    {"te", "Telugu"},
    {"tg", "Tajik"},
    {"th", "Thai"},
    {"tl", "Tagalog"},
    {"tr", "Turkish"},
    {"uk", "Ukrainian"},
    {"ur", "Urdu"},
    {"uz", "Uzbek"},
    {"vi", "Vietnamese"},
    {"xh", "Xhosa"},
    {"yi", "Yiddish"},
    {"zh", "Chinese"},
    {"zu", "Zulu"},
};

// Changes only ASCII A to Z, so the result does not depend on the C locale in force, as tolower
// would.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Scans the table from the top and returns the first exact match. Two codes may share a name: "id"
// and "in" both give "Indonesian".
std::string LanguageNameOfCode(std::string_view code) {
  std::string lower;
  for (char c : code) lower += Lower(c);
  for (const auto& l : kLanguages)
    if (lower == l.code) return l.name;
  return "";
}

std::string LanguageNameOfLocale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  size_t end = locale.find_first_of("_.@-");
  // "pt_BR.UTF-8" is cut at index 2 to "pt", giving "Portuguese", and "C.UTF-8" becomes "C", which
  // is not in the table. Without a separator, end is npos and substr keeps the whole text.
  return LanguageNameOfCode(locale.substr(0, end));
}

// Returns a view of one of the arguments, so their text must outlive the result. With LC_ALL "C"
// and LANG "de_DE.UTF-8" it picks "C", and the language name then comes out empty.
std::string_view MessagesLocale(std::string_view lcAll, std::string_view lcMessages,
                                std::string_view lang) {
  if (!lcAll.empty()) return lcAll;
  if (!lcMessages.empty()) return lcMessages;
  return lang;
}

std::string SystemLanguageName() {
  // A string_view may not be built from a null pointer, so an unset variable becomes "". The views
  // borrow the environment's own memory and are used before this function returns.
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string_view(v ? v : "");
  };
  return LanguageNameOfLocale(MessagesLocale(env("LC_ALL"), env("LC_MESSAGES"), env("LANG")));
}

}  // namespace host
