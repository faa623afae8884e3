Attribute VB_Name = "Module1"
' The first module of the fixture.
Option Explicit

Dim Count%, Name$   ' two counters
Sub Main()
	Count% = 1: Name$ = "a:b"   ' a colon in a literal
	MsgBox "say ""hi""": Rem greet
	If Count% > 0 Then Debug.Print Name$: Count% = 0
End Sub
