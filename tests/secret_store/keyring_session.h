#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// What the tests look at behind the store's back: the keyring's own items, its lock, and the
// files of the throwaway home folder that run_in_keyring_session.sh made.
namespace keyring_session {

// The throwaway home folder, or empty when this process does not run inside such a session.
std::filesystem::path private_home();

// Number of items in any collection whose "application" attribute is this identifier.
std::size_t count_items_of(const std::string& application_id);

// Locks the default collection; without a display nothing can unlock it again.
void lock_default_collection();

// Regular files under the folder whose bytes contain the text anywhere.
std::vector<std::string> files_containing(const std::filesystem::path& folder,
                                          const std::string& text);

}  // namespace keyring_session
