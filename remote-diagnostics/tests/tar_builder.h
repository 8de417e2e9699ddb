// Tar archives built in memory, one header at a time, as an archiver writes them.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/uefi/types.h"

namespace TarBuilder {

/// The sum that goes into a header's checksum field, with that field counted as blanks.
inline unsigned HeaderSum(const UINT8* Header) {
  unsigned Sum = 0;
  for (int Index = 0; Index < 512; Index++) {
    Sum += (Index >= 148 && Index < 156) ? ' ' : Header[Index];
  }
  return Sum;
}

/// Writes a valid checksum into the header.
inline void SealHeader(UINT8* Header) {
  char Field[8];
  std::snprintf(Field, sizeof(Field), "%06o", HeaderSum(Header));
  std::memcpy(Header + 148, Field, 7);
  Header[155] = ' ';
}

struct Header {
  std::string Name;
  char Type = '0';
  /// The size field as written; empty for the octal form of the data's size.
  std::string SizeField;
};

/// Appends a header and its data padded to whole blocks.
inline void Add(std::vector<UINT8>& Archive, const Header& Entry, const std::string& Data = {}) {
  const size_t Start = Archive.size();
  Archive.resize(Start + 512);
  UINT8* Block = Archive.data() + Start;
  std::memcpy(Block, Entry.Name.data(), std::min<size_t>(Entry.Name.size(), 100));
  std::memcpy(Block + 100, "0000644", 7);
  char Size[13];
  std::snprintf(Size, sizeof(Size), "%011zo", Data.size());
  const std::string SizeText = Entry.SizeField.empty() ? Size : Entry.SizeField;
  std::memcpy(Block + 124, SizeText.data(), std::min<size_t>(SizeText.size(), 12));
  Block[156] = static_cast<UINT8>(Entry.Type);
  std::memcpy(Block + 257, "ustar  ", 8);
  SealHeader(Block);
  Archive.insert(Archive.end(), Data.begin(), Data.end());
  Archive.resize((Archive.size() + 511) / 512 * 512);
}

/// The two zero blocks that close an archive.
inline void Close(std::vector<UINT8>& Archive) { Archive.resize(Archive.size() + 1024); }

}  // namespace TarBuilder
