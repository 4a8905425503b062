# Menus and a tray icon that the demo page builds through the bridge (a python3-dbus stand-in for
# the tray host on the test's session bus).
velvix_e2e(test_menus Menus
  test_a_context_menu_pops_up_on_right_click_and_its_choices_reach_the_page
  test_a_page_tray_icon_appears_beside_the_programs_and_reports_to_the_page)
