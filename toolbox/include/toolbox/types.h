// Basic Toolbox types shared by every manager of libquilltoolbox.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb {

using Byte = unsigned char;
using Ptr = Byte*;
using Handle = Byte**;           // pointer to a master pointer
using Size = std::ptrdiff_t;     // logical block sizes
using OSErr = std::int16_t;
using OSType = std::uint32_t;    // four-character code, first character most significant
using ResType = OSType;
using Str255 = Byte[256];        // counted string storage: length byte + up to 255 bytes
using ConstStr255Param = const Byte*;
using StringPtr = Byte*;

// Four-character code from a string literal: FourCC("STR#").
constexpr OSType FourCC(const char (&s)[5]) {
  return (OSType(Byte(s[0])) << 24) | (OSType(Byte(s[1])) << 16) | (OSType(Byte(s[2])) << 8) |
         OSType(Byte(s[3]));
}

// File access permissions (OpenResFile, FSpOpenDF).
enum : std::int8_t { fsCurPerm = 0, fsRdPerm = 1, fsWrPerm = 2, fsRdWrPerm = 3 };

// Result codes used by the managers.
enum : OSErr {
  noErr = 0,
  dskFulErr = -34,
  ioErr = -36,
  bdNamErr = -37,
  fnOpnErr = -38,
  eofErr = -39,
  posErr = -40,
  tmfoErr = -42,
  fnfErr = -43,
  wPrErr = -44,
  fLckdErr = -45,
  fBsyErr = -47,
  dupFNErr = -48,
  opWrErr = -49,
  paramErr = -50,
  rfNumErr = -51,
  permErr = -54,
  dirNFErr = -120,
  memFullErr = -108,
  nilHandleErr = -109,
  memWZErr = -111,
  memSCErr = -116,
  memLockedErr = -117,
  resNotFound = -192,
  resFNotFound = -193,
  addResFailed = -194,
  rmvResFailed = -196,
  resAttrErr = -198,
  mapReadErr = -199,
  userCanceledErr = -128,
};

}  // namespace tb
