// Words of the text index: the one lower-casing that registration and queries share, the
// searchable words of a document, and the splitting of query texts.
//
// Lengths count UTF-16 code units, as the stored formats' producers did; a cut or a
// suffix never starts or ends inside a surrogate pair. Lower-casing is locale-free and the
// same on every machine: the simple Unicode lower-case mapping of the Latin (Basic,
// Latin-1, Extended-A, Extended Additional), Greek, Cyrillic, Armenian and fullwidth Latin
// letters; every other character stays as it is. It never changes a text's UTF-16 length.
// Invalid UTF-8 is read as U+FFFD. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::TextWords {

char32_t LowerCase(char32_t c);
std::u16string LowerCase(std::u16string_view text);
std::string LowerCase(std::string_view utf8);

// Length in UTF-16 units.
size_t Length(std::string_view utf8);

// The searchable words of a document (GetWordsDefinitionFromText): full-match words split
// at blanks, contains words cut at blanks and at maxWordSize units, each contains piece
// adding itself and its suffixes; pieces shorter than the minimal length (raised to 3)
// are dropped. Sorted, distinct, UTF-8.
std::set<std::string> GetWordsDefinitionFromText(std::string_view containsWords,
                                                 std::string_view fullMatchWords,
                                                 int containsMinimalLength, int maxWordSize);

// The pieces of a query text split at blanks that are longer than 2 units.
std::vector<std::string> QueryTextPieces(std::string_view text);

}  // namespace quarnel::TextWords
