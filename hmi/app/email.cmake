# E-mail in the main window: WMR_SENDEMAIL to a real mail server (aiosmtpd) on 127.0.0.1.
qz_test(hmi_main_frame_email_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_email_test.cpp LIBS hmi_app platform)
