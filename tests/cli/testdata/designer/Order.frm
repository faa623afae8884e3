VERSION 5.00
Object = "{831FDD16-0C5C-11D2-A9FC-0000F8754DA1}#2.0#0"; "MSCOMCTL.OCX"
Begin VB.Form frmOrder 
   BorderStyle     =   1  'Fixed Single
   Caption         =   "Order"
   Icon            =   "Order.frx":0000
   Begin VB.ListBox lstItems 
      Height          =   1425
      ItemData        =   "Order.frx":0442
      List            =   "Order.frx":0444
   End
   Begin VB.Frame fraTotals 
      Caption         =   "Totals"
      BeginProperty Font 
         Name            =   "MS Sans Serif"
         Size            =   8.25
      EndProperty
      Begin VB.Label lblTotal 
         Caption         =   "End"
      End
   End
End
Attribute VB_Name = "frmOrder"
Attribute VB_GlobalNameSpace = False
Attribute VB_Creatable = False
' An order: its items and their total.
Option Explicit


Private Sub Form_Load()
	lstItems.AddItem "End"   ' a literal, not the block's End
End Sub
    
Public Property Get Total() As Currency
Attribute Total.VB_UserMemId = 0
	Total = 0
End Property
    Rem the total is worked out when asked
