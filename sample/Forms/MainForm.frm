VERSION 5.00
Begin VB.Form MainForm 
   Caption         =   "Back room"
   ClientHeight    =   3195
   ClientWidth     =   4680
   Begin VB.CommandButton cmdAdd 
      Caption         =   "&Add"
      Height          =   375
      Left            =   120
      TabIndex        =   1
      Top             =   2640
      Width           =   1215
   End
   Begin VB.TextBox txtItem 
      Height          =   285
      Left            =   120
      TabIndex        =   0
      Top             =   120
      Width           =   4455
   End
End
Attribute VB_Name = "MainForm"
Option Explicit

Private Sub cmdAdd_Click()
	Dim Qty%: Qty% = 1
	If txtItem.Text = "" Then Beep: Exit Sub
	AddItem txtItem.Text, Qty%: txtItem.Text = ""
	txtItem.SetFocus   ' ready for the next one
End Sub

Private Sub Form_Load()
	Me.Caption = "Back room - " & Format$(Now, "dd.mm.yyyy")
	Rem nothing else to do before the first click
End Sub
