#pragma once

#include <string>

#include "platform/services/known_folders.hpp"

namespace orvane::testing {

// The download folder a test chooses, or its error.
class FakeKnownFolders : public KnownFolders {
public:
    explicit FakeKnownFolders(Result<std::string> download = fail("the download folder is not configured"))
        : download(std::move(download)) {}

    Status setup(AppHandle&) override { return ok(); }
    Result<std::string> download_dir() override { return download; }

    Result<std::string> download;
};

}  // namespace orvane::testing
