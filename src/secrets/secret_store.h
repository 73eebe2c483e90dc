// The desktop's secret service (the Secret Service API through libsecret),
// where the login dialog keeps a remembered password. libsecret is opened at
// run time, so the plug-in loads and works where it or a service is missing:
// the store is then unavailable and keeps nothing.
//
// A secret is found by its reference alone, a random text that says nothing
// about the secret; the preferences file holds only that reference.
//
// Only an unlocked default collection counts as available: storing or reading
// never asks the desktop to unlock or create a keyring (that would open a
// prompt in the middle of a modal dialog, or wait for one that never comes).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quill {

class SecretStore {
 public:
  // Opens libsecret and asks the service for its default collection.
  SecretStore();
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  bool available() const { return available_; }

  // Keeps `secret` under `reference` (replacing what it held); false when the
  // store is unavailable or the service refused.
  bool Store(std::string_view reference, std::string_view label, std::string_view secret);
  // The secret kept under `reference`; false when there is none or the store
  // is unavailable (`secret` is then empty).
  bool Lookup(std::string_view reference, std::string* secret);
  // Forgets the secret under `reference`; true when the service answered.
  bool Clear(std::string_view reference);

  struct Api;

 private:
  // dlopen handle, closed by the destructor (unused when built without libsecret)
  [[maybe_unused]] void* library_ = nullptr;
  std::unique_ptr<Api> api_;      // libsecret's entry points while library_ is open
  bool available_ = false;
};

// A fresh reference: 32 hexadecimal digits from the system's random source;
// empty when no random bytes could be read.
std::string NewSecretReference();

// Overwrites a string's bytes before it is released.
void WipeString(std::string* s);

}  // namespace quill
