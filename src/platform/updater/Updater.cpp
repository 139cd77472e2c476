#include "platform/updater/Updater.h"

#include <sodium.h>

#include <variant>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Sodium.h"
#include "platform/foundation/Strings.h"
#include "platform/updater/HttpFetch.h"
#include "platform/updater/UpdaterError.h"

namespace tavrin::updater {

struct Updater::Configuration {
    foundation::URL feedURL;
    std::vector<std::uint8_t> publicKey;
    bool allowInsecureLocalhost;
    std::uint64_t currentBuild;
    std::string hostVersion;
};

// The user's answer to a question, handed over from whichever thread replies.
struct Updater::Reply {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<UpdateChoice> choice;
    bool stopped = false;

    void answer(UpdateChoice value) {
        {
            std::lock_guard lock(mutex);
            if (!choice) choice = value;
        }
        changed.notify_all();
    }
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        changed.notify_all();
    }
    std::optional<UpdateChoice> wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return choice || stopped; });
        return stopped ? std::nullopt : choice;
    }
};

namespace {

foundation::Error cancelledError() {
    return makeError(ErrorCode::installationCancelled, "The update was cancelled.");
}

std::string failureDetail(const FetchResult& result) {
    if (result.status == FetchResult::Status::httpError) {
        return "the server answered with HTTP status " + std::to_string(result.httpStatus);
    }
    return result.detail;
}

std::string seconds(std::chrono::milliseconds duration) {
    const auto whole = (duration.count() + 999) / 1000;
    return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

}  // namespace

std::variant<Updater::Configuration, foundation::Error> Updater::readConfiguration(
    const foundation::Bundle& bundle) {
    using foundation::CharacterSet;
    const auto invalid = [](const char* what) {
        return makeError(ErrorCode::invalidConfiguration, what);
    };
    const bool allowInsecureLocalhost = bundle.boolean(AllowInsecureLocalhostKey).value_or(false);

    const auto feedText = bundle.string(FeedURLKey);
    const auto feedURL = feedText ? foundation::URL::parse(foundation::trimmingCharacters(
                                        *feedText, CharacterSet::whitespacesAndNewlines))
                                  : std::nullopt;
    if (!feedURL || !isPermittedURL(*feedURL, allowInsecureLocalhost)) {
        return invalid("The update feed address is missing or not allowed.");
    }

    const auto keyText = bundle.string(PublicKeyKey);
    const auto publicKey = keyText ? foundation::base64Decode(foundation::trimmingCharacters(
                                         *keyText, CharacterSet::whitespacesAndNewlines))
                                   : std::nullopt;
    if (!publicKey || publicKey->size() != crypto_sign_PUBLICKEYBYTES) {
        return invalid("The update signing public key is missing or invalid.");
    }

    const auto buildText = bundle.string("CFBundleVersion").value_or("");
    const auto build = parseBuildNumber(buildText);
    if (!build) return invalid("The application's build number is missing or invalid.");

    return Configuration{*feedURL, *publicKey, allowInsecureLocalhost, *build,
                         bundle.string("CFBundleShortVersionString").value_or(buildText)};
}

Updater::Updater(foundation::Bundle hostBundle, std::weak_ptr<UpdaterDelegate> delegate,
                 std::shared_ptr<UserDriver> userDriver, UpdaterSettings settings)
    : bundle_(std::move(hostBundle)),
      delegate_(std::move(delegate)),
      userDriver_(std::move(userDriver)),
      settings_([&] {
          if (!settings.installation) settings.installation = Installation::ofRunningExecutable();
          return std::move(settings);
      }()) {}

Updater::~Updater() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (pendingReply_) pendingReply_->stop();
    }
    if (!worker_.joinable()) return;
    // Released from one of its own callbacks: the thread ends by itself.
    if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

void Updater::start() {
    std::lock_guard lock(mutex_);
    started_ = true;
}

bool Updater::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool Updater::sessionInProgress() const {
    std::lock_guard lock(mutex_);
    return inProgress_;
}

void Updater::checkForUpdates() {
    {
        std::lock_guard lock(mutex_);
        if (!started_ || stopping_) return;
        if (!inProgress_) {
            inProgress_ = true;
            sessionCancelled_ = std::make_shared<std::atomic<bool>>(false);
            // The previous check has reported everything; its thread is only returning.
            if (worker_.joinable()) worker_.join();
            worker_ = std::thread([this] { runSession(); });
            return;
        }
    }
    if (userDriver_) userDriver_->showUpdateInFocus();
}

void Updater::runSession() {
    auto configuration = readConfiguration(bundle_);
    std::optional<foundation::Error> error;
    if (auto* invalid = std::get_if<foundation::Error>(&configuration)) {
        error = *invalid;
    } else {
        error = runCheck(std::get<Configuration>(configuration));
    }

    if (!stopping_) {
        const auto code = error ? static_cast<ErrorCode>(error->code()) : ErrorCode{};
        const bool failure =
            error && code != ErrorCode::noUpdateFound && code != ErrorCode::installationCancelled;
        if (failure && userDriver_) userDriver_->showUpdateError(*error);
        if (auto delegate = delegate_.lock()) {
            if (error && code != ErrorCode::noUpdateFound) delegate->abortedCheck(*this, *error);
            delegate->finishedCycle(*this, error ? &*error : nullptr);
        }
    }
    std::lock_guard lock(mutex_);
    inProgress_ = false;
}

std::optional<UpdateChoice> Updater::ask(
    const std::function<void(std::function<void(UpdateChoice)>)>& show) {
    const auto reply = std::make_shared<Reply>();
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return std::nullopt;
        pendingReply_ = reply;
    }
    show([reply](UpdateChoice choice) { reply->answer(choice); });
    const auto choice = reply->wait();
    std::lock_guard lock(mutex_);
    pendingReply_.reset();
    return choice;
}

std::string Updater::skippedKey(std::uint64_t build) const {
    return bundle_.bundleIdentifier().value_or(FrameworkName) + ".FreshetSkippedBuild." +
           std::to_string(build);
}

foundation::UserDefaults& Updater::userDefaults() const {
    return settings_.userDefaults ? *settings_.userDefaults : foundation::UserDefaults::standard();
}

std::optional<foundation::Error> Updater::runCheck(const Configuration& configuration) {
    const Flag cancelled = sessionCancelled_;
    if (userDriver_) userDriver_->showUpdateCheckStarted([cancelled] { *cancelled = true; });
    const auto feed = fetch(configuration.feedURL, configuration.allowInsecureLocalhost,
                            {MaxFeedBytes, settings_.feedDeadline}, {&stopping_, cancelled.get()});
    switch (feed.status) {
        case FetchResult::Status::ok:
            break;
        case FetchResult::Status::cancelled:
            return cancelledError();
        case FetchResult::Status::tooLarge:
            return makeError(ErrorCode::feedTooLarge, "The update feed is larger than 1 MiB.");
        case FetchResult::Status::timedOut:
            return makeError(
                ErrorCode::feedDownloadFailed,
                "The update feed did not arrive within " + seconds(settings_.feedDeadline) + ".");
        case FetchResult::Status::transportFailed:
        case FetchResult::Status::httpError:
            return makeError(
                ErrorCode::feedDownloadFailed,
                "The update feed could not be downloaded: " + failureDetail(feed) + ".");
    }

    std::string problem;
    auto items = parseFeed(
        std::string_view(reinterpret_cast<const char*>(feed.body.data()), feed.body.size()),
        problem);
    if (!items) {
        return makeError(ErrorCode::malformedFeed,
                         "The update feed is malformed: " + problem + ".");
    }
    // An archive that would never be downloaded is not an update.
    std::erase_if(items->items, [&](const FeedItem& candidate) {
        return !isPermittedURL(candidate.archiveURL, configuration.allowInsecureLocalhost);
    });

    const auto delegate = delegate_.lock();
    const auto allowed = delegate ? delegate->channelsToOffer(*this) : std::set<std::string>{};
    auto item = newestUpdate(items->items, configuration.currentBuild, allowed);
    const bool skipped = item && userDefaults().boolean(skippedKey(item->version));
    // Only a user driver offers a skipped version again; the user asked for this check.
    if (!item || (skipped && !userDriver_)) {
        if (stopping_) return cancelledError();
        if (delegate) delegate->foundNoUpdate(*this);
        if (userDriver_) userDriver_->showUpdateNotFound(configuration.hostVersion);
        return makeError(ErrorCode::noUpdateFound, "No newer version is available.");
    }
    if (delegate && !stopping_) delegate->foundUpdate(*this, *item);
    if (!userDriver_) return std::nullopt;

    const auto choice = ask([&](auto reply) {
        if (skipped) {
            userDriver_->showSkippedUpdate(*item, configuration.hostVersion, std::move(reply));
        } else {
            userDriver_->showUpdateFound(*item, configuration.hostVersion, std::move(reply));
        }
    });
    if (!choice) return cancelledError();
    if (choice == UpdateChoice::skip) userDefaults().setBoolean(true, skippedKey(item->version));
    if (choice == UpdateChoice::install && skipped) {
        userDefaults().setBoolean(false, skippedKey(item->version));
    }
    // Later and Skip end the cycle as a found update that was not installed.
    if (choice != UpdateChoice::install) return std::nullopt;
    return install(configuration, *item);
}

std::optional<foundation::Error> Updater::install(const Configuration& configuration,
                                                  const FeedItem& item) {
    if (!settings_.installation) {
        return makeError(ErrorCode::installationFailed,
                         "This copy of the application does not run from an installation "
                         "(<prefix>/bin), so it cannot be updated in place.");
    }
    const Flag cancelled = sessionCancelled_;
    *cancelled = false;
    userDriver_->showDownloadStarted([cancelled] { *cancelled = true; });
    const auto deadline =
        settings_.archiveDeadlineAllowance +
        std::chrono::milliseconds(item.archiveSize * 1000 / settings_.minimumArchiveBytesPerSecond);
    const auto archive =
        fetch(item.archiveURL, configuration.allowInsecureLocalhost, {item.archiveSize, deadline},
              {&stopping_, cancelled.get()}, [&](std::size_t received) {
                  userDriver_->showDownloadProgress(received, item.archiveSize);
              });
    switch (archive.status) {
        case FetchResult::Status::ok:
            break;
        case FetchResult::Status::cancelled:
            return cancelledError();
        case FetchResult::Status::tooLarge:
            return makeError(ErrorCode::archiveDownloadFailed,
                             "The update archive is larger than the feed says.");
        case FetchResult::Status::timedOut:
            return makeError(ErrorCode::archiveDownloadFailed,
                             "The update archive did not arrive within " + seconds(deadline) + ".");
        case FetchResult::Status::transportFailed:
        case FetchResult::Status::httpError:
            return makeError(
                ErrorCode::archiveDownloadFailed,
                "The update archive could not be downloaded: " + failureDetail(archive) + ".");
    }
    if (archive.body.size() != item.archiveSize) {
        return makeError(ErrorCode::archiveDownloadFailed,
                         "The update archive is smaller than the feed says.");
    }

    foundation::ensureSodiumInitialized();
    if (crypto_sign_verify_detached(item.signature.data(), archive.body.data(), archive.body.size(),
                                    configuration.publicKey.data()) != 0) {
        return makeError(ErrorCode::invalidSignature,
                         "The update archive's signature is not valid; it was not installed.");
    }

    const auto staged = stageArchive(*settings_.installation, archive.body, item.version,
                                     settings_.extractionLimits);
    if (const auto* error = std::get_if<foundation::Error>(&staged)) return *error;
    const auto& directory = std::get<std::filesystem::path>(staged);

    const auto choice = ask([&](auto reply) { userDriver_->showReadyToInstall(std::move(reply)); });
    if (choice != UpdateChoice::install) {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
        return cancelledError();
    }
    if (auto error = swapAndRelaunch(*settings_.installation, directory)) return error;
    userDriver_->terminateForRelaunch();
    return std::nullopt;
}

}  // namespace tavrin::updater
