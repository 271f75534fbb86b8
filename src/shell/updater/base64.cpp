#include "shell/updater/base64.h"

#include <sodium.h>

namespace shell::updater {
namespace {

std::string describe_symbol(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x21 && byte < 0x7f) return std::string("'") + c + "'";
  return "byte " + std::to_string(byte);
}

template <class Bytes>
Result<Bytes> decode(std::string_view text) {
  if (text.empty()) return Bytes();  // libsodium takes no null buffer, which an empty one may be
  if (text.size() % 4 != 0)
    return fail("Invalid Base64: length " + std::to_string(text.size()) + " is not a multiple of 4");
  // libsodium (1.0.18) reads any byte above 0x7F as "/".
  for (size_t i = 0; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) > 0x7F)
      return fail("Invalid Base64: symbol " + describe_symbol(text[i]) + " at offset " + std::to_string(i));
  Bytes out(text.size() / 4 * 3, 0);
  size_t length = 0;
  const char* stop = nullptr;
  const int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                                   nullptr, &length, &stop, sodium_base64_VARIANT_ORIGINAL);
  // The decoder stops at the first symbol outside the alphabet; only padding may follow the last group.
  const auto at = static_cast<size_t>(stop - text.data());
  if (at < text.size() && text[at] != '=')
    return fail("Invalid Base64: symbol " + describe_symbol(text[at]) + " at offset " + std::to_string(at));
  if (rc != 0 || at != text.size())
    return fail("Invalid Base64: bad padding or trailing bits at offset " + std::to_string(at));
  out.resize(length);
  return out;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) { return decode<std::string>(text); }

Result<std::vector<uint8_t>> base64_decode_bytes(std::string_view text) { return decode<std::vector<uint8_t>>(text); }

}  // namespace shell::updater
