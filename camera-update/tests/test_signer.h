// The test signer: a key made afresh for each run of it, signatures and hashes to judge by.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <format>
#include <sstream>
#include <string>
#include <vector>

#include "camera-update/signed_digest.h"

namespace TestSigner {

using ByteString = std::vector<UINT8>;

inline std::string Hex(Bytes Data) {
  std::string Text;
  for (const UINT8 Byte : Data) {
    Text += std::format("{:02x}", Byte);
  }
  return Text;
}

inline ByteString FromHex(std::string_view Text) {
  ByteString Data;
  for (UINTN Index = 0; Index + 1 < Text.size(); Index += 2) {
    Data.push_back(static_cast<UINT8>(std::stoul(std::string(Text.substr(Index, 2)), nullptr, 16)));
  }
  return Data;
}

/// Runs the test signer once over the commands and gives its answers, one line each.
inline std::vector<std::string> AskSigner(const std::vector<std::string>& Commands) {
  std::string Script = std::string("python3 ") + SIGNER_TOOL + " <<'END'\n";
  for (const auto& Command : Commands) {
    Script += Command + "\n";
  }
  Script += "END\n";
  FILE* Output = popen(Script.c_str(), "r");
  EXPECT_NE(Output, nullptr);
  std::vector<std::string> Lines;
  std::string Line;
  for (int Character; (Character = fgetc(Output)) != EOF;) {
    if (Character == '\n') {
      Lines.push_back(std::exchange(Line, {}));
    } else {
      Line += static_cast<char>(Character);
    }
  }
  EXPECT_EQ(pclose(Output), 0);
  EXPECT_EQ(Lines.size(), Commands.size());
  Lines.resize(Commands.size());
  return Lines;
}

/// The key of a signer run, from its answer to "key".
inline CAMERA_SIGNER_KEY KeyFrom(const std::string& Answer) {
  std::istringstream Key(Answer);
  std::string Modulus, Factor, InverseR;
  Key >> Modulus >> Factor >> InverseR;
  CAMERA_SIGNER_KEY Result{};
  std::ranges::copy(FromHex(Modulus), Result.Modulus.begin());
  std::ranges::copy(FromHex(Factor), Result.MontgomeryFactor.begin());
  std::ranges::copy(FromHex(InverseR), Result.InverseR.begin());
  return Result;
}

}  // namespace TestSigner
