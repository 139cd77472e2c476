#pragma once

#include <exception>
#include <string>

namespace tavrin {

// A problem with the update settings in the bundle's information dictionary.
class UpdateConfigurationError : public std::exception {
  public:
    enum class Kind {
        invalidFeedURL,           // carries the trimmed feed text
        invalidChannel,           // carries the normalised channel text
        invalidMarketingVersion,  // carries the version text
        invalidBuildNumber,       // carries the build-number text
        missingFeedURL,
        missingPublicKey,
        invalidPublicKey,
    };

    static UpdateConfigurationError invalidFeedURL(std::string feedText);
    static UpdateConfigurationError invalidChannel(std::string channel);
    static UpdateConfigurationError invalidMarketingVersion(std::string version);
    static UpdateConfigurationError invalidBuildNumber(std::string buildNumber);
    static UpdateConfigurationError missingFeedURL();
    static UpdateConfigurationError missingPublicKey();
    static UpdateConfigurationError invalidPublicKey();

    Kind kind() const { return kind_; }
    // The text the case carries; empty for the cases that carry none.
    const std::string& value() const { return value_; }

    // The fixed message of the case; it never includes the carried text.
    std::string errorDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const UpdateConfigurationError& a, const UpdateConfigurationError& b) {
        return a.kind_ == b.kind_ && a.value_ == b.value_;
    }

  private:
    UpdateConfigurationError(Kind kind, std::string value);

    Kind kind_;
    std::string value_;
    std::string description_;
};

}  // namespace tavrin
