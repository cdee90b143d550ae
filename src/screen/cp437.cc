/*
 * Turns a screen byte into its UTF-8 glyph by lookup in constant tables, with byte 127 as a case
 * of its own. The result is a view into static storage, so it stays valid for the whole run and
 * needs no allocation.
 */
#include "screen/cp437.h"

#include <array>

namespace usermaint {

namespace {

// Glyphs of bytes 0 to 31, 127 and 128 to 255; bytes 32 to 126 are themselves.
constexpr std::array<std::string_view, 32> kLow = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};

constexpr std::array<std::string_view, 128> kHigh = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0"};

constexpr std::array<char, 95> kPrintable = [] {
  std::array<char, 95> table{};
  for (int i = 0; i < 95; ++i) table[i] = static_cast<char>(32 + i);
  return table;
}();

}  // namespace

// Byte 127 has to be handled before the last return, because kPrintable ends at byte 126. Byte 65
// takes kPrintable entry 33, a view of one char with no terminating zero after it; byte 0xE1 takes
// kHigh entry 97, "ß".
std::string_view Cp437Glyph(unsigned char byte) {
  if (byte < 32) return kLow[byte];
  if (byte == 127) return "⌂";
  if (byte >= 128) return kHigh[byte - 128];
  return {&kPrintable[byte - 32], 1};
}

}  // namespace usermaint
