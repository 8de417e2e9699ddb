// What the transfer service reads from outside: the addresses it is given, and the replies of
// HTTP and FTP servers.
#include <string>
#include <vector>

#include "common/url_credentials.h"
#include "include/network_services.h"
#include "platform/network/ftp_reply.h"
#include "platform/network/http_head.h"
#include "platform/network/tls_channel.h"
#include "platform/network/url.h"
#include "tests/fake/test.h"

namespace {

using TransferFormats = Fake::FirmwareTest;

Bytes BytesOf(std::string_view Text) {
  return {reinterpret_cast<const UINT8*>(Text.data()), Text.size()};
}

std::string Text(AsciiView View) { return std::string(View); }

TEST_F(TransferFormats, AUrlIsReadIntoItsParts) {
  struct Case {
    std::string_view Url;
    UrlScheme Scheme;
    std::string_view User, Password, Host;
    UINT16 Port;
    std::string_view Path;
  };
  const Case Cases[] = {
      {"http://10.0.2.100/recovery/recovery.mft", UrlScheme::Http, "", "", "10.0.2.100", 80,
       "/recovery/recovery.mft"},
      {"HTTPS://Updates.Example.com:8443", UrlScheme::Https, "", "", "Updates.Example.com", 8443,
       "/"},
      {"ftp://anna:s3cret@files.example.net/logs/", UrlScheme::Ftp, "anna", "s3cret",
       "files.example.net", 21, "/logs/"},
      // A user without a password; an empty password after the colon.
      {"ftp://kvb@h/x", UrlScheme::Ftp, "kvb", "", "h", 21, "/x"},
      {"ftp://kvb:@h/x", UrlScheme::Ftp, "kvb", "", "h", 21, "/x"},
      // A query right after the host, and a fragment, which is never sent.
      {"http://h?a=1#top", UrlScheme::Http, "", "", "h", 80, "/?a=1"},
      // Encoded delimiters are decoded; a percent sign without two hex digits stays.
      {"ftp://us%40er:p%40ss%3Aw%2Frd%@10.0.2.100/f", UrlScheme::Ftp, "us@er", "p@ss:w/rd%",
       "10.0.2.100", 21, "/f"},
      {"ftp://u:100%25%zz@h/", UrlScheme::Ftp, "u", "100%%zz", "h", 21, "/"},
  };
  for (const Case& Expected : Cases) {
    SCOPED_TRACE(Expected.Url);
    const auto Url = ParseTransferUrl(Expected.Url);
    ASSERT_TRUE(Url) << std::hex << static_cast<UINT64>(Url.Status());
    EXPECT_EQ(Url->Scheme, Expected.Scheme);
    EXPECT_EQ(Text(Url->UserName), Expected.User);
    EXPECT_EQ(Text(Url->Password), Expected.Password);
    EXPECT_EQ(Text(Url->Host), Expected.Host);
    EXPECT_EQ(Url->Port, Expected.Port);
    EXPECT_EQ(Text(Url->Path), Expected.Path);
  }
}

TEST_F(TransferFormats, AMalformedOrForeignUrlIsRefused) {
  const std::pair<std::string_view, EFI_STATUS> Cases[] = {
      {"smtp://mail.example.com", TRANSFER_MAIL_URL},
      {"SMTPS://mail.example.com", TRANSFER_MAIL_URL},
      {"tftp://h/f", TRANSFER_BAD_URL},
      {"http:/h/f", TRANSFER_BAD_URL},
      {"http:///f", TRANSFER_BAD_URL},
      {"http://h:0/f", TRANSFER_BAD_URL},
      {"http://h:65536/f", TRANSFER_BAD_URL},
      {"http://h:/f", TRANSFER_BAD_URL},
      {"http://[::1]/f", TRANSFER_BAD_URL},
      {"http://h_x/f", TRANSFER_BAD_URL},
      // Nothing may slip a line break or a blank into a request or a command.
      {"http://h/a b", TRANSFER_BAD_URL},
      {"http://h/a\r\nHost: evil", TRANSFER_BAD_URL},
      {"ftp://u:p%0D%0ADELE%20x@h/f", TRANSFER_BAD_URL},
      {"ftp://u%00:p@h/f", TRANSFER_BAD_URL},
  };
  for (const auto& [Url, Status] : Cases) {
    SCOPED_TRACE(Url);
    EXPECT_EQ(ParseTransferUrl(Url).Status(), Status);
  }
}

// A user name or password full of delimiters, once encoded, cannot move the host, the port or the
// path, and comes back whole.
TEST_F(TransferFormats, EncodedCredentialsNeverChangeWhereTheUrlLeads) {
  const std::pair<std::string_view, std::string_view> Cases[] = {
      {"evil.example.com:80/x?", "#@other.example.com"},
      {"a b", "p@ss:w/rd"},
      {"[user]", "50%off"},
      {"caf\xC3\xA9", "\x01tab\there"},
  };
  for (const auto& [User, Password] : Cases) {
    SCOPED_TRACE(std::string(User) + " " + std::string(Password));
    const auto EncodedUser = EncodeUrlCredential(User);
    const auto EncodedPassword = EncodeUrlCredential(Password);
    ASSERT_TRUE(EncodedUser && EncodedPassword);
    const std::string Url = "ftp://" + Text(EncodedUser->Text()) + ":" +
                            Text(EncodedPassword->Text()) + "@10.0.2.100:2121/dir/file";
    const auto Parsed = ParseTransferUrl(Url);
    ASSERT_TRUE(Parsed) << Url;
    EXPECT_EQ(Text(Parsed->Host), "10.0.2.100");
    EXPECT_EQ(Parsed->Port, 2121);
    EXPECT_EQ(Text(Parsed->Path), "/dir/file");
    EXPECT_EQ(Text(Parsed->UserName), User);
    EXPECT_EQ(Text(Parsed->Password), Password);
  }
  // The percent sign stays, so an encoded text is not encoded twice.
  const auto Encoded = EncodeUrlCredential("p%40ss@");
  EXPECT_EQ(Text((*Encoded).Text()), "p%40ss%40");
}

TEST_F(TransferFormats, AShownUrlHidesOnlyThePassword) {
  const std::pair<std::string_view, std::string_view> Cases[] = {
      {"ftp://anna:s3cret@h/logs/", "ftp://anna:***@h/logs/"},
      {"ftp://anna:p@ss@h/", "ftp://anna:***@h/"},
      {"ftp://anna:@h/", "ftp://anna:***@h/"},
      {"ftp://anna@h/", "ftp://anna@h/"},
      {"http://h/a@b:c", "http://h/a@b:c"},
      {"no scheme:x@y", "no scheme:x@y"},
  };
  for (const auto& [Url, Shown] : Cases) {
    const auto Masked = MaskUrlPassword(Url);
    EXPECT_EQ(Text((*Masked).Text()), Shown);
  }
}

TEST_F(TransferFormats, AnFtpReplyEndsWithTheLineThatRepeatsItsCode) {
  struct Case {
    std::string_view Bytes;
    UINT16 Code;
    std::string_view Text;
    UINTN Length;
  };
  const Case Cases[] = {
      {"220 Ready\r\n331 next", 220, "Ready", 11},
      {"226\n", 226, "", 4},
      {"211-Features:\r\n MDTM\r\n211x not the end\r\n 211 nor this\r\n211 End\r\n", 211, "End",
       64},
      // A line of another code inside a reply of several lines does not end it.
      {"230-Welcome\r\n220 hello\r\n230 Logged in\r\n", 230, "Logged in", 39},
  };
  for (const Case& Expected : Cases) {
    SCOPED_TRACE(Expected.Bytes);
    const auto Reply = ParseFtpReply(BytesOf(Expected.Bytes));
    ASSERT_TRUE(Reply);
    EXPECT_EQ(Reply->Code, Expected.Code);
    EXPECT_EQ(Text(Reply->Text), Expected.Text);
    EXPECT_EQ(Reply->Length, Expected.Length);
  }
  for (const std::string_view Partial : {"", "220 Rea", "211-Features\r\n MDTM\r\n211"}) {
    EXPECT_EQ(ParseFtpReply(BytesOf(Partial)).Status(), EFI_NOT_READY) << Partial;
  }
  for (const std::string_view Bad : {"hello\r\n", "22 x\r\n", "620 x\r\n", "220x\r\n"}) {
    EXPECT_EQ(ParseFtpReply(BytesOf(Bad)).Status(), TRANSFER_BAD_REPLY) << Bad;
  }
  const std::string Endless = "211-" + std::string(LongestFtpReply, 'x');
  EXPECT_EQ(ParseFtpReply(BytesOf(Endless)).Status(), TRANSFER_BAD_REPLY);
}

TEST_F(TransferFormats, APassiveReplyGivesAddressAndPort) {
  const auto Port = ParsePassiveReply("Entering Passive Mode (127,0,0,1,117,49).");
  ASSERT_TRUE(Port);
  EXPECT_EQ(Port->Address, (EFI_IPv4_ADDRESS{127, 0, 0, 1}));
  EXPECT_EQ(Port->Port, 117 * 256 + 49);
  EXPECT_TRUE(ParsePassiveReply("=10,0,2,100,4,1"));
  for (const std::string_view Bad : {"Entering Passive Mode", "(127,0,0,1,117)", "(256,0,0,1,1,1)",
                                     "(1,2,3,4,5,,6)", "(1,2,3,4,5,0006)"}) {
    EXPECT_EQ(ParsePassiveReply(Bad).Status(), TRANSFER_BAD_REPLY) << Bad;
  }
}

TEST_F(TransferFormats, AnHttpHeadGivesStatusLengthAndRedirection) {
  const auto Head =
      ParseHttpHead(BytesOf("HTTP/1.0 200 OK\r\nServer: x\r\ncontent-length:  1234 "
                            "\r\nContent-Length: 1234\r\n\r\nbody"));
  ASSERT_TRUE(Head);
  EXPECT_EQ(Head->Status, 200);
  EXPECT_EQ(Head->ContentLength, 1234u);
  EXPECT_EQ(Head->Length, 76u);

  const auto Moved =
      ParseHttpHead(BytesOf("HTTP/1.1 302\r\nLocation: http://10.0.2.100/b\r\n\r\n"));
  ASSERT_TRUE(Moved);
  EXPECT_EQ(Moved->Status, 302);
  EXPECT_EQ(Text(Moved->Location), "http://10.0.2.100/b");
  EXPECT_FALSE(Moved->ContentLength);

  EXPECT_EQ(ParseHttpHead(BytesOf("HTTP/1.0 200 OK\r\nA: b\r\n")).Status(), EFI_NOT_READY);
  for (const std::string_view Bad : {
           "HTTP/2 200 OK\r\n\r\n",
           "HTTP/1.1 20 OK\r\n\r\n",
           "HTTP/1.1 200OK\r\n\r\n",
           "HTTP/1.1 200 OK\r\nNo colon\r\n\r\n",
           "HTTP/1.1 200 OK\nA: b\r\n\r\n",
           "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
           "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
           "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       }) {
    EXPECT_EQ(ParseHttpHead(BytesOf(Bad)).Status(), TRANSFER_BAD_REPLY) << Bad;
  }
  const std::string Endless = "HTTP/1.1 200 OK\r\nA: " + std::string(LongestHttpHead, 'x');
  EXPECT_EQ(ParseHttpHead(BytesOf(Endless)).Status(), TRANSFER_BAD_REPLY);
}

/// A signature list of one type, each entry an owner GUID and its data.
std::vector<UINT8> SignatureList(const EFI_GUID& Type, std::vector<std::string_view> Entries,
                                 UINT32 HeaderSize = 0) {
  const UINT32 EntrySize = static_cast<UINT32>(sizeof(EFI_GUID) + Entries.front().size());
  const EFI_SIGNATURE_LIST Header{
      Type,
      static_cast<UINT32>(sizeof(EFI_SIGNATURE_LIST) + HeaderSize + EntrySize * Entries.size()),
      HeaderSize, EntrySize};
  std::vector<UINT8> List(reinterpret_cast<const UINT8*>(&Header),
                          reinterpret_cast<const UINT8*>(&Header + 1));
  List.resize(List.size() + HeaderSize, 0xAA);
  for (const std::string_view Entry : Entries) {
    List.resize(List.size() + sizeof(EFI_GUID), 0x11);
    List.insert(List.end(), Entry.begin(), Entry.end());
  }
  return List;
}

TEST_F(TransferFormats, TheTrustedAuthoritiesAreTheX509EntriesOfTheSignatureLists) {
  constexpr EFI_GUID Sha256Type = "C1C41626-504C-4092-ACA9-41F936934328"_guid;
  std::vector<UINT8> Value = SignatureList(EFI_CERT_X509_GUID, {"first", "again"}, 3);
  const auto Hashes = SignatureList(Sha256Type, {std::string_view("h", 1)});
  Value.insert(Value.end(), Hashes.begin(), Hashes.end());
  const auto Third = SignatureList(EFI_CERT_X509_GUID, {"third one"});
  Value.insert(Value.end(), Third.begin(), Third.end());

  const auto Found = ParseCaCertificates({Value.data(), Value.size()});
  ASSERT_TRUE(Found);
  ASSERT_EQ(Found->size(), 3U);
  EXPECT_EQ(Text(AsAscii((*Found)[0])), "first");
  EXPECT_EQ(Text(AsAscii((*Found)[1])), "again");
  EXPECT_EQ(Text(AsAscii((*Found)[2])), "third one");

  // A list that claims more than the value holds, or entries that do not fill it.
  for (const UINTN Cut : {1, 20, 30}) {
    EXPECT_EQ(ParseCaCertificates({Third.data(), Third.size() - Cut}).Status(),
              EFI_VOLUME_CORRUPTED)
        << Cut;
  }
  auto Ragged = Third;
  Ragged.push_back(0);
  reinterpret_cast<EFI_SIGNATURE_LIST*>(Ragged.data())->SignatureListSize += 1;
  EXPECT_EQ(ParseCaCertificates({Ragged.data(), Ragged.size()}).Status(), EFI_VOLUME_CORRUPTED);
  EXPECT_TRUE((*ParseCaCertificates({})).empty());
}

}  // namespace
