#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace tavrin::foundation {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";

// An error object: a domain, an integer code, a localized description and optionally the error
// that caused it (the one under NSUnderlyingErrorKey).
class Error : public std::exception {
  public:
    Error(std::string domain, std::int64_t code,
          std::optional<std::string> localizedDescription = std::nullopt,
          std::shared_ptr<const Error> underlyingError = nullptr);

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    // The given description, else "The operation couldn’t be completed. (<domain> error <code>.)".
    const std::string& localizedDescription() const { return description_; }
    const std::shared_ptr<const Error>& underlyingError() const { return underlying_; }

    const char* what() const noexcept override { return description_.c_str(); }

  private:
    std::string domain_;
    std::int64_t code_;
    std::string description_;
    std::shared_ptr<const Error> underlying_;
};

}  // namespace tavrin::foundation
