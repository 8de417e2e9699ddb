// A throwaway RSA-2048 key made with openssl for one test program, and its signatures, so that no
// key is ever committed.
#pragma once

#include <string>
#include <vector>

namespace Fake {

class TestSigner {
 public:
  /// Makes a fresh key in a folder of its own, which the destructor removes.
  TestSigner();
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  /// The modulus, big-endian, 256 bytes.
  std::vector<unsigned char> Modulus() const;
  /// openssl's PKCS #1 v1.5 signature over Data with this digest ("sha256", "sha1"), big-endian.
  std::vector<unsigned char> Sign(const std::vector<unsigned char>& Data,
                                  const char* Digest = "sha256") const;
  /// The private key's PEM file, for tools that sign by themselves.
  std::string KeyFile() const { return mFolder + "/key.pem"; }

 private:
  std::string mFolder;
};

/// Runs a shell command and gives what it printed; a command that fails fails the test.
std::string RunCommand(const std::string& Command);

}  // namespace Fake
