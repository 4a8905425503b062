# Notifications and launch at login in the real program (a python3-dbus stand-in for the
# notification server on the test's session bus).
velvix_e2e(test_services Services
  test_notifications_reach_the_server
  test_permission_in_the_page
  test_a_click_on_a_notification_brings_the_minimised_main_window_back
  test_launch_at_login
  test_a_page_of_another_origin_is_refused_every_command)
