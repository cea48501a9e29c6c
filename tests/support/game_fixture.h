// A whole game for a test: a fresh TForm1 on a headless host, a recording sound device, a
// seeded random generator, and a game folder of its own (the built Data/ and Sound/ linked in,
// Config.cfg written there), so every test starts from a clean install.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/form.h"
#include "platform/audio/recording_audio_device.h"
#include "platform/headless_host.h"
#include "platform/http/scripted_http_client.h"
#include "tests/support/game_folder.h"

namespace kvtest {

// The game as a player meets it: FormCreate has run, the main menu shows. It is offline: every
// request goes to `http`, which fails unless the test queues answers, or `adjust` sets another
// client.
class Game {
 public:
  explicit Game(std::uint32_t seed = 1, bool create = true,
                const std::function<void(FormOptions&)>& adjust = {}) {
    FormOptions options;
    options.app_dir = folder.Dir();
    options.seed = seed;
    options.seed_given = true;
    options.audio = &audio;
    options.http = &http;
    if (adjust) adjust(options);
    form = std::make_unique<TForm1>(host, options);
    if (create) form->FormCreate();
  }

  // Frames are drawn by the frame timer; each frame is 16 ms of the manual clock.
  void Frames(int n) { host.Advance(16ull * static_cast<unsigned>(n)); }

  GameFolder folder;
  platform::HeadlessHost host;
  platform::RecordingAudioDevice audio;
  platform::ScriptedHttpClient http;
  std::unique_ptr<TForm1> form;
};

}  // namespace kvtest
