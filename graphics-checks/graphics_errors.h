// The graphics error codes, and their texts for the start-up error display.
#pragma once

#include "include/error_messages.h"
#include "include/graphics_checks.h"

inline constexpr UINT32 GFX_ERROR_NO_PANEL = 0xF0B4B400;
inline constexpr UINT32 GFX_ERROR_NO_CONTROLLER = 0xF0B4B401;  ///< 83F1
inline constexpr UINT32 GFX_ERROR_NO_LEGACY_ROM = 0xF0B4B402;  ///< 83F2
inline constexpr UINT32 GFX_ERROR_NO_EFI_ROM = 0xF0B4B403;     ///< 83F3
inline constexpr UINT32 GFX_ERROR_NOT_MANAGED = 0xF0B4B404;    ///< 83F4
inline constexpr UINT32 GFX_ERROR_FIRST_TIMEOUT = 0xF0B4B40A;
inline constexpr UINT32 GFX_ERROR_LAST_TIMEOUT = 0xF0B4B415;

/// The time-out code of a controller that no driver took, by its slot and vendor; 0 for a
/// controller that has none.
UINT32 GraphicsTimeoutCode(UINT8 SlotIndex, UINT16 VendorId);

/// The provider's GetMessage: the texts of the codes above, and EFI_UNSUPPORTED for any other.
EFI_STATUS GetGraphicsErrorMessage(UINT32 Code, const CHAR8* Language, CHAR16** Title,
                                   CHAR16** Body, CHAR16** Footer);
