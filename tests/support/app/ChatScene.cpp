/*
 * Builds the chat screen's objects, adds the chat component and fills in its references, with the
 * fake capture as its Repeat. The fake memory's search is a coroutine that notes the request, lets
 * at least one frame pass and then answers from `results`.
 */
#include "support/app/ChatScene.h"

namespace qvtest {

ChatScene::ChatScene(host::Host& host) {
  root = &host.CreateObject("Chat");
  auto& textObject = host.CreateObject("AIText", root);
  text = &textObject.AddComponent<host::UIText>();
  reveal = &textObject.AddComponent<host::TextReveal>();
  waiting = &host.CreateObject("Waiting", root);
  waiting->SetActive(false);
  input = &host.CreateObject("Input", root).AddComponent<host::UIInputField>();
  send = &host.CreateObject("Send", root).AddComponent<host::UIButton>();
  animator = &host.CreateObject("Character").AddComponent<host::Animator>();
  capture = &host.CreateObject("AutoRecord").AddComponent<FakeCapture>();
  chat = &root->AddComponent<voice::UIChat>();
  chat->_AIText = text;
  chat->ReplyEffect = reveal;
  chat->Waiting = waiting;
  chat->InputField = input;
  chat->SendButton = send;
  chat->_Animator = animator;
  chat->Repeat = capture;
}

host::Task FakeMemory::SearchVectors(std::string text, int count,
                                     std::function<void(std::vector<voice::MemoryItem>&)> callback) {
  searches.push_back(text + "#" + std::to_string(count));
  // The request is noted before this check, so a search turned away here still shows in
  // `searches`, though its callback is not called.
  if (busy) co_return;
  busy = true;
  // Clears the flag on each way out, also when `found` is false.
  host::ScopeGuard clear([this] { busy = false; });
  co_await host::NextFrame();
  if (hold) co_await host::WaitUntil([this] { return !hold; });
  if (!found) co_return;
  // The callback gets a reference it may change; the copy keeps `results` whole for the next
  // search.
  std::vector<voice::MemoryItem> list = results;
  callback(list);
}

}  // namespace qvtest
