Attribute VB_Name = "Stock"
' Stock keeping for the shop's back room.
Option Explicit

Dim Count%, Total&, Price!   ' counters, with type suffixes
Dim Names$(1 To 50)
Rem Items are kept in Names$, their counts in Stock%

Sub AddItem(ByVal Item$, ByVal Qty%)
	If Qty% <= 0 Then Exit Sub: Rem nothing to add
	Count% = Count% + 1: Names$(Count%) = Item$
	Total& = Total& + Qty%  ' running total
	MsgBox "Added """ & Item$ & """: " & Qty%
End Sub

Function Describe$(ByVal Index%)
	Dim Label$
	Label$ = "Item #" & Format$(Index%) & ": " & Names$(Index%)
	If InStr(Label$, "'") Then Label$ = Label$ & " (quoted)"
	Describe$ = Label$ : REM hand it back
End Function

Sub Report()
	Dim i%
	For i% = 1 To Count%: Debug.Print Describe$(i%): Next i%
	Debug.Print "Total: "; Total&; " at &H"; Hex$(&H1F)
End Sub
