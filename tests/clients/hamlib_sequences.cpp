// The call sequences of WSJT-X and fldigi on Debian's libhamlib, against a
// NET rigctl server (model 2): each call and its result on a line, so that a
// test can compare what the programs would see.
//   hamlib_sequences HOST:PORT wsjtx|wsjtx-mode|wsjtx-cat-ptt|fldigi
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <hamlib/rig.h>

namespace {

RIG* the_rig = nullptr;

// Each call is made before its value is printed (say's arguments would be
// evaluated in any order).
void say(const char* what, int rc, const std::string& value = "")
{
    std::printf("%s %d%s%s\n", what, rc, value.empty() ? "" : " ", value.c_str());
}

std::string hz(freq_t f)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", f);
    return buf;
}

bool conf(const char* name, const char* value) { return rig_set_conf(the_rig, rig_token_lookup(the_rig, name), value) == RIG_OK; }

// WSJT-X's HamlibTransceiver: open, get_vfo, the resolution probe, a poll, a
// set, optionally set_mode and CAT PTT.
int wsjtx(bool with_mode, bool cat_ptt)
{
    if (!cat_ptt)
        conf("ptt_type", "None");  // PTT method VOX or None
    say("open", rig_open(the_rig));
    vfo_t vfo = RIG_VFO_NONE;
    const int v = rig_get_vfo(the_rig, &vfo);
    say("get_vfo", v, v == RIG_OK ? rig_strvfo(vfo) : "");
    freq_t f = 0;
    {
        const int rc = rig_get_freq(the_rig, RIG_VFO_CURR, &f);
        say("get_freq", rc, hz(f));
    }
    const freq_t probe = f - std::fmod(f, 100) + 55;
    {
        const int rc = rig_set_freq(the_rig, RIG_VFO_CURR, probe);
        say("set_freq", rc, hz(probe));
    }
    {
        const int rc = rig_get_freq(the_rig, RIG_VFO_CURR, &f);
        say("get_freq", rc, hz(f));
    }
    {
        const int rc = rig_set_freq(the_rig, RIG_VFO_CURR, f - 55);
        say("set_freq", rc, hz(f - 55));
    }
    split_t split = RIG_SPLIT_OFF;
    vfo_t tx = RIG_VFO_NONE;
    {
        const int rc = rig_get_split_vfo(the_rig, RIG_VFO_CURR, &split, &tx);
        say("get_split_vfo", rc, std::to_string(split));
    }
    rmode_t mode = RIG_MODE_NONE;
    pbwidth_t width = 0;
    {
        const int rc = rig_get_mode(the_rig, RIG_VFO_CURR, &mode, &width);
        say("get_mode", rc, rig_strrmode(mode));
    }
    {
        const int rc = rig_set_freq(the_rig, RIG_VFO_CURR, 700000000.0);
        say("set_freq", rc, "700000000");
    }
    {
        const int rc = rig_get_freq(the_rig, RIG_VFO_CURR, &f);
        say("get_freq", rc, hz(f));
    }
    if (with_mode)
        say("set_mode", rig_set_mode(the_rig, RIG_VFO_CURR, RIG_MODE_USB, RIG_PASSBAND_NOCHANGE));
    if (cat_ptt)
        say("set_ptt", rig_set_ptt(the_rig, RIG_VFO_CURR, RIG_PTT_ON));
    say("close", rig_close(the_rig));
    return 0;
}

// fldigi's rigclass: open, get the frequency (0 would be "Rig not
// responding") and the mode, PTT off, polls, a set.
int fldigi()
{
    say("open", rig_open(the_rig));
    freq_t f = 0;
    {
        const int rc = rig_get_freq(the_rig, RIG_VFO_CURR, &f);
        say("get_freq", rc, hz(f));
    }
    rmode_t mode = RIG_MODE_NONE;
    pbwidth_t width = 0;
    {
        const int rc = rig_get_mode(the_rig, RIG_VFO_CURR, &mode, &width);
        say("get_mode", rc, rig_strrmode(mode));
    }
    say("set_ptt", rig_set_ptt(the_rig, RIG_VFO_CURR, RIG_PTT_OFF));
    {
        const int rc = rig_set_freq(the_rig, RIG_VFO_CURR, 700250000.0);
        say("set_freq", rc, "700250000");
    }
    {
        const int rc = rig_get_freq(the_rig, RIG_VFO_CURR, &f);
        say("get_freq", rc, hz(f));
    }
    say("set_freq", rig_set_freq(the_rig, RIG_VFO_CURR, 5.0), "5");  // refused: fldigi retries and reports
    {
        const int rc = rig_get_freq(the_rig, RIG_VFO_CURR, &f);
        say("get_freq", rc, hz(f));
    }
    say("close", rig_close(the_rig));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    rig_set_debug(RIG_DEBUG_NONE);
    the_rig = rig_init(RIG_MODEL_NETRIGCTL);
    if (!the_rig || !conf("rig_pathname", argv[1]))
        return 2;
    const std::string which = argv[2];
    const int rc = which == "fldigi" ? fldigi() : wsjtx(which == "wsjtx-mode", which == "wsjtx-cat-ptt");
    rig_cleanup(the_rig);
    return rc;
}
