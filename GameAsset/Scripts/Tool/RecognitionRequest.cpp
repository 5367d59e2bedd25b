/*
 * Turns a recording on disk into one chat message, holding either the recognised text or an error.
 * Run reads the file, posts it, waits without blocking and parses the reply. Each failure on the
 * way only fills the error string, so all paths meet in the delivery at the end.
 */
#include "GameAsset/Scripts/Tool/RecognitionRequest.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "GameAsset/Scripts/Data/TranscriptionResponse.h"

namespace voice {

namespace {

// An empty file yields an empty string, which is still posted; a file that cannot be opened yields
// nullopt.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

// One trailing slash is dropped: "x/" with "/y" gives "x/y". A path without its leading slash is
// joined as it is, so "x" with "y" gives "xy".
std::string RecognitionRequest::Url(const std::string& baseUrl, const std::string& path) {
  if (!baseUrl.empty() && baseUrl.back() == '/')
    return baseUrl.substr(0, baseUrl.size() - 1) + path;
  return baseUrl + path;
}

host::Task RecognitionRequest::Run(host::Host* host, std::string url, std::string fileName,
                                   std::shared_ptr<host::WebRequest>* slot, UIChat* chat,
                                   bool logReply) {
  std::optional<std::string> text;
  std::string error;
  // Joined as strings because operator/ of std::filesystem would drop the data folder when
  // fileName starts with a slash.
  const std::string path = host->DataPath().string() + fileName;
  std::optional<std::string> body = ReadWholeFile(path);
  if (!body) {
    error = "Cannot read " + path;
  } else if (host->http() == nullptr) {
    error = kNoClientText;
  } else {
    host::HttpRequest request =
        host::HttpRequest::Post(std::move(url), std::move(*body), "audio/wav");
    request.timeoutSeconds = kTimeoutSeconds;
    *slot = host->http()->Send(std::move(request));
    std::shared_ptr<host::WebRequest> done = co_await host::WaitFor(*slot);
    // The local `done` still holds the request, so its reply stays readable after the slot is
    // emptied.
    slot->reset();
    if (done->Succeeded()) {
      if (logReply) host->Log(done->Body());
      if (auto reply = TranscriptionResponse::Parse(done->Body())) {
        text = std::move(reply->text);
      } else {
        error = kInvalidReplyText;
      }
    } else {
      error = done->Error();
    }
  }
  if (chat != nullptr && !chat->gameObject().activeSelf()) chat->gameObject().SetActive(true);
  // Only a parsed reply sets `text`, so an empty recognised string still counts as success.
  if (!text) host->Log(error);
  if (chat != nullptr) {
    if (text) {
      chat->SendUserInputByAudio(*text, false);
    } else {
      chat->SendUserInputByAudio(error, true);
    }
  }
}

}  // namespace voice
