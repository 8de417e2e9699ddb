// The compiled formsets read back by the hub's own IFR reader: whole, with their stores, and with
// every callback question where its handler expects it.
#include <map>
#include <set>

#include "forms/advanced.h"
#include "forms/main.h"
#include "forms/security.h"
#include "forms/uefi_drivers.h"
#include "include/variables.h"
#include "setup-hub/lib/ifr.h"
#include "strings/setup_hub.h"
#include "tests/fake/test.h"

namespace {

constexpr EFI_GUID SetupClassGuid = "940591D7-BF74-4A56-AFAC-F7A02BEAE023"_guid;

struct Formset {
  const char* Name;
  Bytes (*Package)();
  EFI_GUID Guid;
  std::set<UINT16> CallbackIds;
};

const Formset Formsets[] = {
    {"Main",
     MainForms::Package,
     "4D2B0B66-3C1E-4115-B810-30EF8669EB08"_guid,
     {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x100A, 0x100B,
      0x100C, 0x100D, 0x100E, 0x302D, 0x2000, 0x2005, 0x7006}},
    {"Security",
     SecurityForms::Package,
     "D6E5D4DD-1537-4680-B804-676FB7E36DB5"_guid,
     {0x2027, 0x2028, 0x2015, 0x2014, 0x201D, 0xF002, 0x0015, 0x0016, 0x0017}},
    {"Advanced",
     AdvancedForms::Package,
     "61F90F18-922D-4F5A-BA21-5D11ED8DD1D5"_guid,
     {0x3002, 0x3003, 0x000D, 0x0018}},
    {"UEFI Drivers",
     UefiDriversForms::Package,
     "23D6D0FE-1F6F-4260-8AE2-5E97BF09B0C9"_guid,
     {0xF001}},
};

/// What a walk of one formset finds.
struct Reading {
  EFI_GUID Guid{};
  std::vector<EFI_GUID> Classes;
  std::map<UINT16, EFI_IFR_QUESTION_HEADER> Questions;
  std::set<UINT16> Tested;
  std::set<UINT16> Forms;
  std::set<UINT16> Targets;
  UINTN EndDepth = 0;
};

bool IsQuestion(UINT8 Code) {
  return Code == EFI_IFR_ONE_OF_OP || Code == EFI_IFR_CHECKBOX_OP || Code == EFI_IFR_NUMERIC_OP ||
         Code == EFI_IFR_PASSWORD_OP || Code == EFI_IFR_ACTION_OP || Code == EFI_IFR_REF_OP ||
         Code == EFI_IFR_STRING_OP;
}

Reading Read(Bytes Package) {
  Reading Found;
  const auto Stream = FormPackageStream(Package);
  EXPECT_TRUE(Stream);
  const EFI_STATUS Status = WalkIfr(*Stream, [&](const IfrOpcode& Opcode) -> EFI_STATUS {
    const Bytes Body = Opcode.Data.subspan(sizeof(EFI_IFR_OP_HEADER));
    if (Opcode.Code == EFI_IFR_FORM_SET_OP) {
      const auto Head = TRY(ReadAt<EFI_IFR_FORM_SET>(Opcode.Data));
      Found.Guid = Head.Guid;
      for (UINTN Index = 0; Index < (Head.Flags & 3U); Index++) {
        Found.Classes.push_back(TRY(ReadAt<EFI_GUID>(Opcode.Data, sizeof(Head) + 16 * Index)));
      }
    } else if (Opcode.Code == EFI_IFR_FORM_OP) {
      Found.Forms.insert(TRY(ReadAt<UINT16>(Body)));
    } else if (IsQuestion(Opcode.Code)) {
      const auto Question = TRY(ReadAt<EFI_IFR_QUESTION_HEADER>(Body));
      EXPECT_TRUE(Found.Questions.emplace(Question.QuestionId, Question).second)
          << "question " << Question.QuestionId << " twice";
      if (Opcode.Code == EFI_IFR_REF_OP) {
        Found.Targets.insert(TRY(ReadAt<UINT16>(Body, sizeof(Question))));
      }
    } else if (Opcode.Code == EFI_IFR_EQ_ID_VAL_OP) {
      Found.Tested.insert(TRY(ReadAt<UINT16>(Body)));
    }
    Found.EndDepth = Opcode.Depth;
    return EFI_SUCCESS;
  });
  EXPECT_EQ(Status, EFI_SUCCESS);
  return Found;
}

class FormsTest : public Fake::FirmwareTest {};

TEST_F(FormsTest, EachFormsetIsWholeAndItsCallbacksAreTheHandlersQuestions) {
  for (const Formset& Set : Formsets) {
    SCOPED_TRACE(Set.Name);
    const Reading Found = Read(Set.Package());
    EXPECT_EQ(Found.Guid, Set.Guid);
    EXPECT_EQ(Found.Classes, std::vector<EFI_GUID>{SetupClassGuid});
    // The last opcode is the formset's own end.
    EXPECT_EQ(Found.EndDepth, 0U);

    std::set<UINT16> Callbacks;
    for (const auto& [Id, Question] : Found.Questions) {
      if ((Question.Flags & EFI_IFR_FLAG_CALLBACK) != 0) {
        Callbacks.insert(Id);
      }
    }
    EXPECT_EQ(Callbacks, Set.CallbackIds);
    for (const UINT16 Tested : Found.Tested) {
      EXPECT_TRUE(Found.Questions.contains(Tested)) << "a condition tests question " << Tested;
    }
    for (const UINT16 Target : Found.Targets) {
      EXPECT_TRUE(Found.Forms.contains(Target)) << "a reference leads to form " << Target;
    }
  }
}

TEST_F(FormsTest, TheStoresCarryTheirVariablesNamesVendorsAndSizes) {
  InMachine([] {
    const auto Stream = FormPackageStream(MainForms::Package());
    ASSERT_TRUE(Stream);
    auto Stores = CollectBufferStores(*Stream);
    ASSERT_TRUE(Stores);
    std::map<std::u16string, std::pair<EFI_GUID, UINT16>> Found;
    for (const IfrBufferStore& Store : *Stores) {
      Found[std::u16string(Store.Name.Text())] = {Store.Guid, Store.Size};
    }
    EXPECT_EQ(Found[u"QZ_TAGS"], std::pair(QZ_SETUP_VARIABLE_GUID, UINT16{324}));
    EXPECT_EQ(Found[u"QZ_MUD"], std::pair(QZ_FACTORY_DATA_VARIABLE_GUID, UINT16{430}));
    EXPECT_EQ(Found[u"FactoryConfig"], std::pair(QZ_FACTORY_DATA_VARIABLE_GUID, UINT16{500}));
    EXPECT_EQ(Found[u"PlatformSupport"], std::pair(QZ_SETUP_VARIABLE_GUID, UINT16{39}));
  });
}

TEST_F(FormsTest, KeptStoresStartFromTheirQuestionsDefaults) {
  const auto Kept = AdvancedForms::KeptStores();
  const auto Find = [&](std::u16string_view Name) {
    const auto Found = std::ranges::find_if(
        Kept, [&](const FORM_STORE_DEFAULT& Store) { return Store.Name == Name; });
    EXPECT_NE(Found, Kept.end()) << "no store";
    return std::vector<UINT8>(Found->Default.begin(), Found->Default.end());
  };
  // Network, fast, delay, CD-ROM and USB boot; both tone bytes on, so that tones play.
  EXPECT_EQ(Find(u"QZ_BootOptions"), (std::vector<UINT8>{1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(Find(u"QZ_AudioAlert"), (std::vector<UINT8>{1, 1}));
  // Condition flags are their owners' to write, never created from defaults.
  for (const FORM_STORE_DEFAULT& Store : MainForms::KeptStores()) {
    EXPECT_NE(std::u16string_view(Store.Name), u"PlatformSupport");
    EXPECT_NE(Store.Vendor, QZ_FACTORY_DATA_VARIABLE_GUID);
  }
}

TEST_F(FormsTest, AWalkRefusesOpcodesThatDoNotFitTheirStream) {
  struct Case {
    const char* What;
    std::vector<UINT8> Stream;
  };
  const Case Cases[] = {
      {"a length shorter than the header", {EFI_IFR_SUBTITLE_OP, 1}},
      {"a length beyond the end", {EFI_IFR_SUBTITLE_OP, 7, 0, 0, 0}},
      {"half a header", {EFI_IFR_SUBTITLE_OP}},
      {"an end that closes nothing", {EFI_IFR_END_OP, 2}},
  };
  for (const Case& Bad : Cases) {
    UINTN Visited = 0;
    EXPECT_EQ(WalkIfr(Bad.Stream,
                      [&](const IfrOpcode&) {
                        Visited++;
                        return EFI_SUCCESS;
                      }),
              EFI_COMPROMISED_DATA)
        << Bad.What;
    EXPECT_EQ(Visited, 0U) << Bad.What;
  }
}

}  // namespace
