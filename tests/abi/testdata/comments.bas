Attribute VB_Name = "Module1"
' A module comment
Option Explicit

Dim total%   ' running total
Rem the greeting
Sub Greet()
	MsgBox "It's ""fine""" ' says hi
	x = 1: REM set x
	y$ = "rem inside"
End Sub
last = 1 ' no line end