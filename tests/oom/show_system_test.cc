// Out of memory at every allocation of what `zel show system` asks the
// library: for each N, the N-th allocation fails (operator new throws
// std::bad_alloc, the nothrow forms and the emitter's hook answer null),
// and the calls must fail cleanly or succeed: no exception reaches the
// caller, nothing crashes, and under AddressSanitizer nothing leaks.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <memory>
#include <new>
#include <string>

#include <ka/ka.h>
#include <zel/hostname.h>
#include <zel/mastership.h>
#include <zel/os.h>
#include <zel/platform.h>

#include "failing_alloc.h"
#include "support/profile.h"
#include "support/scoped_env.h"

namespace {

// ---- what the command asks ------------------------------------------------------

char g_out[1 << 16];
size_t g_out_len = 0;

// Keeps what fits: the writer itself must not allocate.
int keep_text(void*, const char* text) {
  size_t n = strlen(text);
  if (n > sizeof g_out - 1 - g_out_len) n = sizeof g_out - 1 - g_out_len;
  memcpy(g_out + g_out_len, text, n);
  g_out_len += n;
  g_out[g_out_len] = '\0';
  return 0;
}

void hostname(ka_handle_t* h, int (*get)(char*, size_t*)) {
  char buf[ZEL_HOSTNAME_SIZE];
  size_t size = sizeof buf;
  if (get(buf, &size) == 0) ka_emit_h(h, "{:name/%s}", buf);
}

// The library calls of the command, in its order, on its own handle.
void show_system(ka_handle_t* h) {
  ka_open_container_h(h, "system-information");
  if (nmchassis_is_node_virt_platform()) {
    ka_emit_h(h, "{:server-slot/%d}", nmchassis_get_node_virt_slot());
    ka_emit_h(h, "{:server-name/%s}{:peer/%s}", nmchassis_ui_get_local_node_virt_name(),
              nmchassis_ui_get_peer_node_virt_name());
  }
  ka_emit_h(h, "{:cluster/%d}{:node/%d}{:primary/%d}", nmchassis_cluster_is_enabled(),
            mchassis_cluster_node_id(), mchassis_cluster_primary_node_id());
  ka_emit_h(h, "{:sd/%d}{:rsd/%d}{:psd/%d}{:psd-id/%d}{:root/%d}", nmchassis_is_system_domain(),
            nmchassis_is_rsd(), nmchassis_is_psd(), nmchassis_get_local_psd_id(),
            nmchassis_get_sd_root_domain_id());
  ka_emit_h(h, "{:mcvc/%d}{:kv/%d}{:dw/%d}{:member/%d}", nmchassis_is_mc_virtual_chassis(),
            nmchassis_is_mc_kv_virtual_chassis(), nmchassis_is_mc_dw_virtual_chassis(),
            nmchassis_get_local_member_id());
  int max_members = 0;
  ka_emit_h(h, "{:vc/%d}{:large/%d}{:mixed/%d}", mchassis_is_virtual_chassis(),
            mchassis_is_virtual_chassis_large(&max_members),
            mchassis_is_virtual_chassis_mixed_mode());
  ka_emit_h(h, "{:single/%d}{:scc/%d}{:sfc/%d}{:nscc/%d}{:lcc/%d}{:nlcc/%d}", mchassis_is_single(),
            mchassis_is_scc(), nmchassis_is_sfc(), nmchassis_is_scc(), mchassis_is_lcc(),
            nmchassis_is_lcc());
  ka_emit_h(h, "{:lcc-slot/%d}{:chassis-id/%d}",
            mchassis_lcc_cid_to_lcc_slot_num(mchassis_get_chassis_id()), mchassis_get_chassis_id());

  const product_info_t* info = product_info_data();
  if (info != nullptr) {
    const char* name = product_get_model_name(info->model_id);
    ka_open_container_h(h, "model");
    ka_emit_h(h, "{:model-name/%s}{:model-id/%u}", name != nullptr ? name : "",
              unsigned{info->model_id});
    ka_close_container_h(h, "model");
  }

  ka_open_container_h(h, "routing-engine");
  int32_t state = -1;
  ka_emit_h(h, "{:slot/%d}{:state/%d}/%d", mchassis_get_re_slot(), mcontrol_re_get_state(&state),
            state);
  ka_close_container_h(h, "routing-engine");
  ka_emit_h(h, "{:present/%u}{:alive/%u}{:ore-slot/%d}", other_re_present(), other_re_alive(),
            mchassis_get_ore_slot());
  const char* other = other_re_name();
  if (other != nullptr) ka_emit_h(h, "{:name/%s}", other);

  if (nmchassis_setup_capabilities() == 0 && nmchassis_cap_p != nullptr) {
    int mode = nmchassis_get_re_protocol_mode();
    char mode_name[8] = "";
    nmchassis_get_protocol_mode_to_string(mode, mode_name);
    ka_emit_h(h, "{:group/%d}{:sub/%d}{:mode/%s}{:local/%d}", nmchassis_get_protocol_group(),
              nmchassis_get_protocol_subgroup(), mode_name, nmchassis_get_local_chassis_id());
  }

  ka_open_container_h(h, "hostnames");
  hostname(h, zel_hostname_get);
  hostname(h, zel_hostname_get_master);
  hostname(h, zel_hostname_get_backup);
  hostname(h, zel_hostname_get_peer_re);
  ka_close_container_h(h, "hostnames");
  ka_close_container_h(h, "system-information");
}

// One run; an exception that comes out of the library goes on to the sweep.
void run_once() {
  g_out_len = 0;
  g_out[0] = '\0';
  std::unique_ptr<ka_handle_t, void (*)(ka_handle_t*)> h(ka_create(KA_STYLE_JSON, 0), ka_destroy);
  if (h == nullptr) return;  // a clean failure
  ka_set_writer(h.get(), nullptr, keep_text, nullptr, nullptr);
  show_system(h.get());
  ka_finish_h(h.get());
}

class ShowSystemOomTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ka_set_allocator(zel::oom::ka_realloc_hook, free);
    store_ = zel::test::use_profile(GetParam());
    env_.set("ZEL_SYSCTL_FILE", store_);
  }
  void TearDown() override {
    zel::oom::disarm();
    ka_set_allocator(realloc, free);
    zel::test::use_profile(GetParam());
    env_.restore();
  }
  std::string store_;
  zel::test::ScopedEnvs env_;

  // Each run starts as a fresh process would: every cache forgotten, and
  // the store loaded from its file on first use.
  static void fresh() {
    zel_store_reset();
    zel::test::reset_caches();
  }
};

TEST_P(ShowSystemOomTest, EveryFailedAllocationFailsCleanly) {
  fresh();
  run_once();
  const std::string reference = g_out;
  ASSERT_NE(reference.find("system-information"), std::string::npos) << reference;

  zel::oom::SweepResult r = zel::oom::sweep(fresh, [] {
    run_once();
    return true;
  });
  EXPECT_EQ(r.escape, "");
  EXPECT_GT(r.points, 0);
  // With no failure the answers are those of the first run.
  fresh();
  run_once();
  EXPECT_EQ(std::string(g_out), reference);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ShowSystemOomTest,
                         ::testing::Values("standalone-dual-re", "mc-scc", "vc-large", "cluster",
                                           "node-virt", "attributized-router"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
