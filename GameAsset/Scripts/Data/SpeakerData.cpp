/*
 * Builds the catalogue once from a constant table and answers lookups on it. BuildCatalogue turns
 * each Row into a CatalogueLanguage and derives the voice ids through VoiceId; SpeakerCatalogue
 * keeps the result, which FindSpeakerData and FirstRunLanguage search. ResolveSpeaker builds on
 * FindSpeakerData and relies on two facts of the table: the default language is one of its keys,
 * and each language has at least one voice.
 */
#include "GameAsset/Scripts/Data/SpeakerData.h"

#include "GameAsset/Scripts/Data/SettingsKeys.h"

namespace voice {

namespace {

// One language as written in the table. The order of speakers matters beyond display: a stored
// voice index is a position in this list, so a voice inserted in the middle shifts the meaning of
// stored choices after it. The names also feed VoiceId, so changing one changes the id sent to the
// speech endpoint.
struct Row {
  const char* key;
  const char* code;
  std::vector<const char*> speakers;
};

// key, localisation code, display names of the voices.
const Row kCatalogue[] = {
    {"Afrikaans", "af", {"ZA-Adri-Female", "ZA-Willem-Male"}},
    {" Amharic", "am", {"ET-Ameha-Male", "ET-Mekdes-Female"}},
    {"Arabic",
     "ar",
     {"AE-Fatima-Female", "AE-Hamdan-Male",    "BH-Ali-Male",      "BH-Laila-Female",
      "DZ-Amina-Female",  "DZ-Ismael-Male",    "EG-Salma-Female",  "EG-Shakir-Male",
      "IQ-Bassel-Male",   "IQ-Rana-Female",    "JO-Sana-Female",   "JO-Taim-Male",
      "KW-Fahed-Male",    "KW-Noura-Female",   "LB-Layla-Female",  "LB-Rami-Male",
      "LY-Iman-Female",   "LY-Omar-Male",      "MA-Jamal-Male",    "MA-Mouna-Female",
      "OM-Abdullah-Male", "OM-Aysha-Female",   "QA-Amal-Female",   "QA-Moaz-Male",
      "SA-Hamed-Male",    "SA-Zariyah-Female", "SY-Amany-Female",  "SY-Laith-Male",
      "TN-Hedi-Male",     "TN-Reem-Female",    "YE-Maryam-Female", "YE-Saleh-Male"}},
    {"Azerbaijani", "az", {"AZ-Babek-Male", "AZ-Banu-Female"}},
    {"Bulgarian", "bg", {"BG-Borislav-Male", "BG-Kalina-Female"}},
    {"Bengali",
     "bn",
     {"BD-Nabanita-Female", "BD-Pradeepk-Male", "IN-Bashkark-Male", "IN-Tanishaa-Female"}},
    {"Bosnian", "bs", {"BA-Goran-Male", "BA-Vesna-Female"}},
    {"Catalan", "ca", {"ES-Enric-Male", "ES-Joana-Female"}},
    {"Czech", "cs", {"CZ-Antonin-Male", "CZ-Vlasta-Female"}},
    {"Welsh", "cy", {"GB-Aled-Male", "GB-Nia-Female"}},
    {"Danish", "da", {"DK-Christel-Female", "DK-Jeppe-Male"}},
    {"German",
     "de",
     {"AT-Ingrid-Female", "AT-Jonas-Male", "CH-Jan-Male", "CH-Leni-Female", "DE-Amala-Female",
      "DE-Conrad-Male", "DE-Katja-Female", "DE-Killian-Male"}},
    {"Greek", "el", {"GR-Athina-Female", "GR-Nestoras-Male"}},
    {"English", "en", {"AU-Natasha-Female",   "AU-William-Male",
                       "CA-Clara-Female",     "CA-Liam-Male",
                       "GB-Libby-Female",     "GB-Maisie-Female",
                       "GB-Ryan-Male",        "GB-Sonia-Female",
                       "GB-Thomas-Male",      "HK-Sam-Male",
                       "HK-Yan-Female",       "IE-Connor-Male",
                       "IE-Emily-Female",     "IN-NeerjaExpressive-Female",
                       "IN-Neerja-Female",    "IN-Prabhat-Male",
                       "KE-Asilia-Female",    "KE-Chilemba-Male",
                       "NG-Abeo-Male",        "NG-Ezinne-Female",
                       "NZ-Mitchell-Male",    "NZ-Molly-Female",
                       "PH-James-Male",       "PH-Rosa-Female",
                       "SG-Luna-Female",      "SG-Wayne-Male",
                       "TZ-Elimu-Male",       "TZ-Imani-Female",
                       "US-Ana-Female",       "US-Aria-Female",
                       "US-Christopher-Male", "US-Eric-Male",
                       "US-Guy-Male",         "US-Jenny-Female",
                       "US-Michelle-Female",  "US-Roger-Male",
                       "US-Steffan-Male",     "ZA-Leah-Female",
                       "ZA-Luke-Male"}},
    {"Spanish",
     "es",
     {"AR-Elena-Female",     "AR-Tomas-Male",       "BO-Marcelo-Male",  "BO-Sofia-Female",
      "CL-Catalina-Female",  "CL-Lorenzo-Male",     "CO-Gonzalo-Male",  "CO-Salome-Female",
      "CR-Juan-Male",        "CR-Maria-Female",     "CU-Belkys-Female", "CU-Manuel-Male",
      "DO-Emilio-Male",      "DO-Ramona-Female",    "EC-Andrea-Female", "EC-Luis-Male",
      "ES-Alvaro-Male",      "ES-Elvira-Female",    "GQ-Javier-Male",   "GQ-Teresa-Female",
      "GT-Andres-Male",      "GT-Marta-Female",     "HN-Carlos-Male",   "HN-Karla-Female",
      "MX-Dalia-Female",     "MX-Jorge-Male",       "NI-Federico-Male", "NI-Yolanda-Female",
      "PA-Margarita-Female", "PA-Roberto-Male",     "PE-Alex-Male",     "PE-Camila-Female",
      "PR-Karina-Female",    "PR-Victor-Male",      "PY-Mario-Male",    "PY-Tania-Female",
      "SV-Lorena-Female",    "SV-Rodrigo-Male",     "US-Alonso-Male",   "US-Paloma-Female",
      "UY-Mateo-Male",       "UY-Valentina-Female", "VE-Paola-Female",  "VE-Sebastian-Male"}},
    {"Estonian", "et", {"EE-Anu-Female", "EE-Kert-Male"}},
    {"Persian", "fa", {"IR-Dilara-Female", "IR-Farid-Male"}},
    {"Finnish", "fi", {"FI-Harri-Male", "FI-Noora-Female"}},
    {"Filipino", "fil", {"PH-Angelo-Male", "PH-Blessica-Female"}},
    {"French",
     "fr",
     {"BE-Charline-Female", "BE-Gerard-Male", "CA-Antoine-Male", "CA-Jean-Male", "CA-Sylvie-Female",
      "CH-Ariane-Female", "CH-Fabrice-Male", "FR-Denise-Female", "FR-Eloise-Female",
      "FR-Henri-Male"}},
    {"Irish", "ga", {"IE-Colm-Male", "IE-Orla-Female"}},
    {"Galician", "gl", {"ES-Roi-Male", "ES-Sabela-Female"}},
    {"Gujarati", "gu", {"IN-Dhwani-Female", "IN-Niranjan-Male"}},
    {"Hebrew", "he", {"IL-Avri-Male", "IL-Hila-Female"}},
    {"Hindi", "hi", {"IN-Madhur-Male", "IN-Swara-Female"}},
    {"Croatian", "hr", {"HR-Gabrijela-Female", "HR-Srecko-Male"}},
    {"Hungarian", "hu", {"HU-Noemi-Female", "HU-Tamas-Male"}},
    {"Indonesian", "id", {"ID-Ardi-Male", "ID-Gadis-Female"}},
    {"Icelandic", "is", {"IS-Gudrun-Female", "IS-Gunnar-Male"}},
    {"Italian", "it", {"IT-Diego-Male", "IT-Elsa-Female", "IT-Isabella-Female"}},
    {"Japanese", "ja", {"JP-Keita-Male", "JP-Nanami-Female"}},
    {"Javanese", "jv", {"ID-Dimas-Male", "ID-Siti-Female"}},
    {"Georgian", "ka", {"GE-Eka-Female", "GE-Giorgi-Male"}},
    {"Kazakh", "kk", {"KZ-Aigul-Female", "KZ-Daulet-Male"}},
    {"Khmer", "km", {"KH-Piseth-Male", "KH-Sreymom-Female"}},
    {"Kannada", "kn", {"IN-Gagan-Male", "IN-Sapna-Female"}},
    {"Korean", "ko", {"KR-InJoon-Male", "KR-SunHi-Female"}},
    {"Lao", "lo", {"LA-Chanthavong-Male", "LA-Keomany-Female"}},
    {"Lithuanian", "lt", {"LT-Leonas-Male", "LT-Ona-Female"}},
    {"Latvian", "lv", {"LV-Everita-Female", "LV-Nils-Male"}},
    {"Macedonian", "mk", {"MK-Aleksandar-Male", "MK-Marija-Female"}},
    {"Malayalam", "ml", {"IN-Midhun-Male", "IN-Sobhana-Female"}},
    {"Mongolian", "mn", {"MN-Bataa-Male", "MN-Yesui-Female"}},
    {"Marathi", "mr", {"IN-Aarohi-Female", "IN-Manohar-Male"}},
    {"Malay", "ms", {"MY-Osman-Male", "MY-Yasmin-Female"}},
    {"Maltese", "mt", {"MT-Grace-Female", "MT-Joseph-Male"}},
    {"Burmese", "my", {"MM-Nilar-Female", "MM-Thiha-Male"}},
    {"Norwegian", "nb", {"NO-Finn-Male", "NO-Pernille-Female"}},
    {"Nepali", "ne", {"NP-Hemkala-Female", "NP-Sagar-Male"}},
    {"Dutch",
     "nl",
     {"BE-Arnaud-Male", "BE-Dena-Female", "NL-Colette-Female", "NL-Fenna-Female",
      "NL-Maarten-Male"}},
    {"Polish", "pl", {"PL-Marek-Male", "PL-Zofia-Female"}},
    {"Pashto", "ps", {"AF-GulNawaz-Male", "AF-Latifa-Female"}},
    {"Portuguese",
     "pt",
     {"BR-Antonio-Male", "BR-Francisca-Female", "PT-Duarte-Male", "PT-Raquel-Female"}},
    {"Romanian", "ro", {"RO-Alina-Female", "RO-Emil-Male"}},
    {"Russian", "ru", {"RU-Dmitry-Male", "RU-Svetlana-Female"}},
    {"Sinhala", "si", {"LK-Sameera-Male", "LK-Thilini-Female"}},
    {"Slovak", "sk", {"SK-Lukas-Male", "SK-Viktoria-Female"}},
    {"Slovenian", "sl", {"SI-Petra-Female", "SI-Rok-Male"}},
    {"Somali", "so", {"SO-Muuse-Male", "SO-Ubax-Female"}},
    {"Albanian", "sq", {"AL-Anila-Female", "AL-Ilir-Male"}},
    {"Serbian", "sr", {"RS-Nicholas-Male", "RS-Sophie-Female"}},
    {"Sundanese", "su", {"ID-Jajang-Male", "ID-Tuti-Female"}},
    {"Swedish", "sv", {"SE-Mattias-Male", "SE-Sofie-Female"}},
    {"Swahili", "sw", {"KE-Rafiki-Male", "KE-Zuri-Female", "TZ-Daudi-Male", "TZ-Rehema-Female"}},
    {"Tamil",
     "ta",
     {"IN-Pallavi-Female", "IN-Valluvar-Male", "LK-Kumar-Male", "LK-Saranya-Female",
      "MY-Kani-Female", "MY-Surya-Male", "SG-Anbu-Male", "SG-Venba-Female"}},
    {"Telugu", "te", {"IN-Mohan-Male", "IN-Shruti-Female"}},
    {"Thai", "th", {"TH-Niwat-Male", "TH-Premwadee-Female"}},
    {"Turkish", "tr", {"TR-Ahmet-Male", "TR-Emel-Female"}},
    {"Ukrainian", "uk", {"UA-Ostap-Male", "UA-Polina-Female"}},
    {"Urdu", "ur", {"IN-Gul-Female", "IN-Salman-Male", "PK-Asad-Male", "PK-Uzma-Female"}},
    {"Uzbek", "uz", {"UZ-Madina-Female", "UZ-Sardor-Male"}},
    {"Vietnamese", "vi", {"VN-HoaiMy-Female", "VN-NamMinh-Male"}},
    {"Chinese",
     "zh",
     {"CN-Xiaoxiao-Female", "CN-Xiaoyi-Female", "CN-Yunjian-Male", "CN-Yunxi-Male",
      "CN-Yunxia-Male", "CN-Yunyang-Male", "CN-liaoning-Xiaobei-Female", "CN-shaanxi-Xiaoni-Female",
      "HK-HiuGaai-Female", "HK-HiuMaan-Female", "HK-WanLung-Male", "TW-HsiaoChen-Female",
      "TW-HsiaoYu-Female", "TW-YunJhe-Male"}},
    {"Zulu", "zu", {"ZA-ThandoFemale", "ZA-ThembaMale"}},
};

// A voice whose id is given whole. VoiceId compares code and displayName exactly, so both must be
// spelled as in kCatalogue.
struct VoiceIdException {
  const char* code;
  const char* displayName;
  const char* voiceId;
};

// The general rule would turn "BD-Pradeepk-Male" into "bn-BD-PradeepkNeural", with a "k" that the
// id lacks. The two Zulu names have no hyphen before "Female" or "Male", so nothing would be cut
// and "zu-ZA-ThandoFemaleNeural" would result. When one of these names changes in kCatalogue it
// must change here too, or the rule takes over again.
const VoiceIdException kVoiceIdExceptions[] = {
    {"bn", "BD-Pradeepk-Male", "bn-BD-PradeepNeural"},
    {"bn", "IN-Bashkark-Male", "bn-IN-BashkarNeural"},
    {"zu", "ZA-ThandoFemale", "zu-ZA-ThandoNeural"},
    {"zu", "ZA-ThembaMale", "zu-ZA-ThembaNeural"},
};

// Fills both lists from the same name in the same pass, so that index i means the same voice in
// speakerNames and postNames.
std::vector<CatalogueLanguage> BuildCatalogue() {
  std::vector<CatalogueLanguage> out;
  for (const Row& row : kCatalogue) {
    CatalogueLanguage lang;
    lang.key = row.key;
    lang.data.languageName = row.code;
    for (const char* name : row.speakers) {
      lang.data.speakerNames.emplace_back(name);
      lang.data.postNames.push_back(VoiceId(row.code, name));
    }
    out.push_back(std::move(lang));
  }
  return out;
}

// The size test must come first: for a string shorter than the suffix the subtraction would wrap
// and substr would throw.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const std::vector<CatalogueLanguage>& SpeakerCatalogue() {
  // The language runs this initialiser once, even when several threads arrive together. kCatalogue
  // holds vectors and is itself filled at program start, so the first call must not come from a
  // static initialiser of another file.
  static const std::vector<CatalogueLanguage> catalogue = BuildCatalogue();
  return catalogue;
}

// Scans the catalogue in order. The pointer leads into the static list, which does not change
// after it is built, so a caller may keep it but must not delete it.
const SpeakerData* FindSpeakerData(std::string_view key) {
  for (const auto& lang : SpeakerCatalogue())
    if (lang.key == key) return &lang.data;
  return nullptr;
}

// Looks for an exception first, then cuts at most one suffix and assembles the id. Only the end of
// the name is touched, so inner parts survive: "zh" with "CN-liaoning-Xiaobei-Female" gives
// "zh-CN-liaoning-XiaobeiNeural". A name with neither suffix is used whole.
std::string VoiceId(std::string_view code, std::string_view displayName) {
  for (const auto& e : kVoiceIdExceptions)
    if (code == e.code && displayName == e.displayName) return e.voiceId;
  std::string_view base = displayName;
  // The two suffixes cannot both match one name, since "-Female" ends in "male" with a small m.
  // The break stops a second cut on the shortened text: "A-Male-Female" would otherwise lose both
  // parts.
  for (std::string_view suffix : {std::string_view("-Female"), std::string_view("-Male")}) {
    if (EndsWith(base, suffix)) {
      base.remove_suffix(suffix.size());
      break;
    }
  }
  std::string id(code);
  id += '-';
  id += base;
  id += "Neural";
  return id;
}

// The order of the table decides between keys that contain one another. "Malayalam" contains
// "Malay" but stands before it, so the system name "Malayalam" finds its own entry; with the two
// swapped it would be taken for Malay. An empty system name matches nothing, as no key is empty.
std::optional<std::string> FirstRunLanguage(std::string_view systemLanguageName) {
  for (const auto& lang : SpeakerCatalogue())
    if (systemLanguageName.find(lang.key) != std::string_view::npos) return lang.key;
  return std::nullopt;
}

// Settles the language first, because the valid range of the index depends on it. The index is
// then judged against the language in force, not reset with it: an unknown language with index 5
// becomes "English" and keeps 5, giving "en-GB-MaisieNeural" with only languageReplaced set.
// "Zulu" with index 2 keeps the language but falls to index 0, "zu-ZA-ThandoNeural", with only
// indexReplaced set.
ResolvedSpeaker ResolveSpeaker(std::string_view storedLanguage, int storedIndex) {
  ResolvedSpeaker r;
  r.language = storedLanguage;
  const SpeakerData* data = FindSpeakerData(storedLanguage);
  if (!data) {
    r.languageReplaced = true;
    r.language = SettingsKeys::DEFAULT_LANGUAGE;
    // Finds an entry because the default language is a key of the table. The two must change
    // together, since data is used below without another null test.
    data = FindSpeakerData(r.language);
  }
  r.speakerIndex = storedIndex;
  if (storedIndex < 0 || static_cast<size_t>(storedIndex) >= data->postNames.size()) {
    r.indexReplaced = true;
    r.speakerIndex = SettingsKeys::DEFAULT_SPEAKER_INDEX;
  }
  // In range by now: the index passed the check or is 0, and no language in the table is without
  // voices.
  r.voiceId = data->postNames[static_cast<size_t>(r.speakerIndex)];
  r.languageCode = data->languageName;
  return r;
}

}  // namespace voice
