/*
 * Looks at the keyring and its files directly through libsecret and the file system, so that tests
 * can check a store without relying on the store's own answers. Counting and locking both start
 * from the shared service connection, and an error there or later becomes a test failure at the
 * place it happens. What libsecret returns is put into an owning pointer at once, so early returns
 * release it. Callers check the private home first, since the other functions work on whatever
 * session the process is in.
 */
#include "tests/secret_store/keyring_session.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace keyring_session {
namespace {

struct GErrorRelease {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// Drops the reference to each object as well as freeing the list nodes.
struct ObjectListRelease {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct HashTableRelease {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

using OwnedError = std::unique_ptr<GError, GErrorRelease>;
using OwnedService = std::unique_ptr<SecretService, ObjectRelease>;
using OwnedCollection = std::unique_ptr<SecretCollection, ObjectRelease>;
using OwnedObjectList = std::unique_ptr<GList, ObjectListRelease>;

// Returns null after recording the failure, so callers must test the result before using it.
OwnedService default_service() {
  GError* raw_error = nullptr;
  OwnedService service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw_error));
  const OwnedError error(raw_error);
  if (error) {
    ADD_FAILURE() << "no secret service: " << error->message;
  }
  return service;
}

}  // namespace

std::filesystem::path private_home() {
  const char* home = std::getenv("HOME");
  const char* session_home = std::getenv("PRIVATE_KEYRING_HOME");
  // Both variables must be set and equal. If just the session variable were set while HOME still
  // named the user's own folder, the answer is empty and the tests refuse to run.
  if (home == nullptr || session_home == nullptr || std::string(home) != session_home) {
    return {};
  }
  return session_home;
}

std::size_t count_items_of(const std::string& application_id) {
  const auto service = default_service();
  if (!service) {
    return 0;
  }
  // The table has no free functions and borrows both strings, so the identifier must outlive it.
  // The casts are needed because the table takes non-const pointers; nothing writes through them.
  const std::unique_ptr<GHashTable, HashTableRelease> attributes(
      g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("application"),
                      const_cast<char*>(application_id.c_str()));
  GError* raw_error = nullptr;
  // Without a schema the attribute alone decides. SECRET_SEARCH_ALL is needed for a count, as the
  // search would otherwise stop at one match.
  const OwnedObjectList items(secret_service_search_sync(service.get(), nullptr, attributes.get(),
                                                         SECRET_SEARCH_ALL, nullptr, &raw_error));
  const OwnedError error(raw_error);
  if (error) {
    ADD_FAILURE() << "search failed: " << error->message;
  }
  // A null list has length 0, so a failed search also returns 0, but the failure recorded above
  // still fails the test.
  return g_list_length(items.get());
}

void lock_default_collection() {
  const auto service = default_service();
  if (!service) {
    return;
  }
  GError* raw_error = nullptr;
  const OwnedCollection collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error));
  OwnedError error(raw_error);
  // A null collection without an error means that no collection has the default alias.
  if (error || !collection) {
    ADD_FAILURE() << "no default collection: " << (error ? error->message : "none");
    return;
  }
  // A list of one node on the stack, which borrows the collection. It must not go into an owning
  // list pointer, as that would free the node.
  GList objects{collection.get(), nullptr, nullptr};
  raw_error = nullptr;
  secret_service_lock_sync(service.get(), &objects, nullptr, nullptr, &raw_error);
  error.reset(raw_error);
  if (error) {
    ADD_FAILURE() << "lock failed: " << error->message;
  }
}

std::vector<std::string> files_containing(const std::filesystem::path& folder,
                                          const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Leaves out folders and sockets, which can't be read as files.
    if (!entry.is_regular_file()) {
      continue;
    }
    std::ifstream file(entry.path(), std::ios::binary);
    // The braces matter: with parentheses this line would declare a function.
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.find(text) != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

}  // namespace keyring_session
