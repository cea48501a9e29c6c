// The end of a qualifying game: the name entry (empty, typed, box ticked), the waiting text while
// the world server is asked, and the high-score table with the new row.
#include <functional>
#include <string>

#include "platform/http/http_client.h"
#include "platform/keys.h"
#include "tools/screens/screens.h"
#include "world/player.h"

namespace screens {
namespace {

// Plays a game to its time-out with a score between the fresh table's rows 2 and 3.
void PlayToTheNameEntry(Shooter& s) {
  s.Form().MenuSel = 1;
  s.Press(vk::kReturn);
  s.Frames(2000 / 16 + 2);
  TForm1& f = s.Form();
  f.PlayerSprites[f.LocalIndex]->SetPlainScore(850);
  f.TimeLeft = 1;
  s.Frames(2);
  s.Frames(4000 / 16 + 2);  // "КОНЕЦ ИГРЫ" for two Timer3 ticks
}

// A world server that answers at once; while the game waits for its first answer the picture
// of that moment is taken.
class PictureServer : public platform::HttpClient {
 public:
  explicit PictureServer(std::function<void()> on_first) : on_first_(std::move(on_first)) {}
  std::string Get(const std::string&) override {
    if (calls_++ == 0) {
      on_first_();
      return "OK|1|2|3|tok|";
    }
    return "";
  }
  std::string Post(const std::string&, std::string_view) override { return ""; }

 private:
  std::function<void()> on_first_;
  int calls_ = 0;
};

Register name_entry("enter_name", [](Shooter& s) {
  PlayToTheNameEntry(s);
  s.Shot("enter_name");
  s.Type("Рыбак");
  s.Shot("enter_name_typed");
  s.Click(387, 389);  // the check box
  s.Shot("enter_name_ticked");
});

Register world_submission("enter_name_wait", [](Shooter& s) {
  PlayToTheNameEntry(s);
  s.Type("Рыбак");
  s.Click(387, 389);
  TForm1& f = s.Form();
  PictureServer server([&s] { s.Shot("enter_name_wait"); });
  platform::HttpClient* own = f.IdHTTP1;
  platform::HttpClient* own_upload = f.UploadHttp;
  f.IdHTTP1 = &server;
  f.UploadHttp = &server;
  s.Press(vk::kReturn);
  f.IdHTTP1 = own;
  f.UploadHttp = own_upload;
  s.Shot("hiscores_new_entry");
});

}  // namespace
}  // namespace screens
