// Which handlers serve which setup question.
#include "include/setup_services.h"
#include "platform/log.h"
#include "platform/services.h"

namespace {

struct Registry {
  struct Entry {
    UINT64 QuestionId;
    SETUP_QUESTION_HANDLER Handler;
    bool HandedOut = false;  ///< In the round of look-ups that is under way for its question.
  };

  Vector<Entry> Entries;

  auto Of(UINT64 QuestionId) {
    return Entries | std::views::filter([QuestionId](const Entry& Known) {
             return Known.QuestionId == QuestionId;
           });
  }
};

EFI_STATUS RegisterHandler(UINT64 QuestionId, SETUP_QUESTION_HANDLER Handler) {
  if (Handler == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Registry& State = ImageState<Registry>();
  if (std::ranges::contains(State.Of(QuestionId), Handler, &Registry::Entry::Handler)) {
    return EFI_SUCCESS;
  }
  return State.Entries.Append({QuestionId, Handler});
}

EFI_STATUS UnregisterHandler(UINT64 QuestionId, SETUP_QUESTION_HANDLER Handler) {
  Vector<Registry::Entry>& Entries = ImageState<Registry>().Entries;
  for (UINTN Index = 0; Index < Entries.size(); Index++) {
    if (Entries[Index].QuestionId == QuestionId && Entries[Index].Handler == Handler) {
      Entries.RemoveAt(Index);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Lookup(UINT64 QuestionId, SETUP_QUESTION_HANDLER* Handler) {
  auto Entries = ImageState<Registry>().Of(QuestionId);
  auto Next = std::ranges::find(Entries, false, &Registry::Entry::HandedOut);
  if (Next == Entries.end()) {
    return EFI_NOT_FOUND;
  }
  *Handler = Next->Handler;
  Next->HandedOut = true;
  Log(u"[question] %X", QuestionId);
  if (++Next != Entries.end()) {
    return EFI_VOLUME_FULL;
  }
  for (Registry::Entry& Entry : Entries) {
    Entry.HandedOut = false;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS StartQuestionRegistry() {
  return Provide<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>({.RegisterHandler = RegisterHandler,
                                                       .UnregisterHandler = UnregisterHandler,
                                                       .Lookup = Lookup});
}
