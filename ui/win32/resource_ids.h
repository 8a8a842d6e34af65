#pragma once
// Ids of the window program's resources and controls. The resource compiler reads this file through
// the C preprocessor only, so the ids are macros here; C++ code uses them as they are.

#define IDD_ABOUTBOX 100
#define IDS_ABOUT_ITEM 101
#define IDD_MAIN 102
#define IDI_APP 128
#define IDD_GENERAL 143
#define IDD_CD 144
#define IDD_VIVEV 145
#define IDD_ENTER_PIN 146
#define IDB_DRIVE 147
#define IDD_ISO_PROGRESS 150

// Main window.
#define IDC_DEVICE_COMBO 1000
#define IDC_TABS 1002
#define IDC_NO_DEVICE 1004
#define IDC_CONNECTED_LABEL 1100

// Device page.
#define IDC_GENERAL_LIST 1005

// CD-ROM page.
#define IDC_CD_LIST 1007
#define IDC_LOAD_ISO 1009
#define IDC_CD_GROUP 1010
#define IDC_CD_OPEN 1011
#define IDC_RESIZE_CD 1019
#define IDC_CD_SIZE_SPIN 1020
#define IDC_CD_SIZE_EDIT 1022
#define IDC_CD_SIZE_LABEL 1101

// Flash page.
#define IDC_VIVEV_LIST 1012
#define IDC_FORMAT 1014
#define IDC_VIVEV_OPEN 1016
#define IDC_LABEL_EDIT 1017
#define IDC_COMPUTE_FREE 1018
#define IDC_LABEL_HINT 1102
#define IDC_DRIVE_PICTURE 1103

// PIN dialog.
#define IDC_PIN_PROMPT 1104
#define IDC_PIN_EDIT 1028

// About box and progress.
#define IDC_ABOUT_ICON 1105
#define IDC_ABOUT_VERSION 1106
#define IDC_PROGRESS_TEXT 1107
#define IDC_PROGRESS_BAR 1108

// System menu item of the about box.
#define IDM_ABOUTBOX 0x0010
