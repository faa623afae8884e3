Attribute VB_Name = "Tarnel"
' Tarnel: routines over Visual Basic source lines, from tarnel.dll.
'
' Add this module to a VB6 project or to an Office VBA project. VB6 programs
' and 32-bit Office use the 32-bit tarnel.dll, 64-bit Office the 64-bit one;
' both have the same routines under the same names. Put the DLL beside your
' program (VB6), or call TarnelLoad with its folder once before the first
' routine (VBA), as README.md describes.
'
' Strings are passed and returned as ANSI text of at most 65,535 bytes.
' After every call Err.LastDllError tells what went wrong, if anything:
'   0   nothing
'   5   a String argument was longer than 65,535 bytes: the routine did not
'       run, its result is empty and no ByRef argument changed
'   7   out of memory: a result or an array element could not be made
'   9   subscript out of range: an array index outside the array, or an
'       array that is not a dimensioned one-dimensional String array
'  70   (SETUSERCOUNT) the count is this program's own: the count shared by
'       all of this user's programs could not be used
' A String result that is "no string at all" is vbNullString (StrPtr = 0).
Option Explicit

Public Const TARNEL_ERR_STRING_TOO_LONG As Long = 5
Public Const TARNEL_ERR_OUT_OF_MEMORY As Long = 7
Public Const TARNEL_ERR_SUBSCRIPT As Long = 9
Public Const TARNEL_ERR_COUNT_NOT_SHARED As Long = 70

#If VBA7 Then
Private Declare PtrSafe Function TarnelLoadLibrary Lib "kernel32" Alias "LoadLibraryA" (ByVal Path As String) As LongPtr

Public Declare PtrSafe Function WEP Lib "tarnel.dll" (ByVal ExitCode As Integer) As Integer
Public Declare PtrSafe Sub FINDEXACT Lib "tarnel.dll" (List() As String, Start As Integer, Count As Integer, ByVal Wanted As String)
Public Declare PtrSafe Function INSTRB Lib "tarnel.dll" (ByVal Text As String, ByVal Character As String) As Integer
Public Declare PtrSafe Function GETSTATEMENTS Lib "tarnel.dll" (ByVal Line As String, Statements() As String) As Integer
Public Declare PtrSafe Function NSTATEMENTS Lib "tarnel.dll" (ByVal Line As String) As Integer
Public Declare PtrSafe Function HASTOKEN Lib "tarnel.dll" (ByVal Line As String, ByVal Token As String) As Integer
Public Declare PtrSafe Function RCASE Lib "tarnel.dll" (ByVal CharacterCode As Integer) As Integer
Public Declare PtrSafe Function NEXTID Lib "tarnel.dll" (Cursor As Integer, ByVal Line As String) As String
Public Declare PtrSafe Function NO_SLASH Lib "tarnel.dll" (ByVal Path As String) As String
Public Declare PtrSafe Function ADD_SLASH Lib "tarnel.dll" (ByVal Path As String) As String
Public Declare PtrSafe Function EXPANDTABS Lib "tarnel.dll" (ByVal Text As String, TabWidth As Integer) As String
Public Declare PtrSafe Function NOCOMMENT Lib "tarnel.dll" (ByVal Line As String) As String
Public Declare PtrSafe Function INQUOTES Lib "tarnel.dll" (Cursor As Integer, ByVal Line As String) As Integer
Public Declare PtrSafe Function INCOUNT Lib "tarnel.dll" (ByVal Text As String, ByVal Character As String) As Integer
Public Declare PtrSafe Function SETUSERCOUNT Lib "tarnel.dll" (Change As Integer) As Integer
Public Declare PtrSafe Function DISKROOM Lib "tarnel.dll" (ByVal Path As String) As Long
Public Declare PtrSafe Function PARSESTRING Lib "tarnel.dll" (Cursor As Integer, ByVal Source As String, ByVal Delimiters As String) As String
#Else
Private Declare Function TarnelLoadLibrary Lib "kernel32" Alias "LoadLibraryA" (ByVal Path As String) As Long

Public Declare Function WEP Lib "tarnel.dll" (ByVal ExitCode As Integer) As Integer
Public Declare Sub FINDEXACT Lib "tarnel.dll" (List() As String, Start As Integer, Count As Integer, ByVal Wanted As String)
Public Declare Function INSTRB Lib "tarnel.dll" (ByVal Text As String, ByVal Character As String) As Integer
Public Declare Function GETSTATEMENTS Lib "tarnel.dll" (ByVal Line As String, Statements() As String) As Integer
Public Declare Function NSTATEMENTS Lib "tarnel.dll" (ByVal Line As String) As Integer
Public Declare Function HASTOKEN Lib "tarnel.dll" (ByVal Line As String, ByVal Token As String) As Integer
Public Declare Function RCASE Lib "tarnel.dll" (ByVal CharacterCode As Integer) As Integer
Public Declare Function NEXTID Lib "tarnel.dll" (Cursor As Integer, ByVal Line As String) As String
Public Declare Function NO_SLASH Lib "tarnel.dll" (ByVal Path As String) As String
Public Declare Function ADD_SLASH Lib "tarnel.dll" (ByVal Path As String) As String
Public Declare Function EXPANDTABS Lib "tarnel.dll" (ByVal Text As String, TabWidth As Integer) As String
Public Declare Function NOCOMMENT Lib "tarnel.dll" (ByVal Line As String) As String
Public Declare Function INQUOTES Lib "tarnel.dll" (Cursor As Integer, ByVal Line As String) As Integer
Public Declare Function INCOUNT Lib "tarnel.dll" (ByVal Text As String, ByVal Character As String) As Integer
Public Declare Function SETUSERCOUNT Lib "tarnel.dll" (Change As Integer) As Integer
Public Declare Function DISKROOM Lib "tarnel.dll" (ByVal Path As String) As Long
Public Declare Function PARSESTRING Lib "tarnel.dll" (Cursor As Integer, ByVal Source As String, ByVal Delimiters As String) As String
#End If

' Loads tarnel.dll from Folder (for example ThisWorkbook.Path & "\64-bit"),
' so that the Declares above find it wherever it lies. Returns False when it
' cannot be loaded (a 32-bit DLL in 64-bit Office, say).
Public Function TarnelLoad(ByVal Folder As String) As Boolean
    If Right$(Folder, 1) <> "\" Then Folder = Folder & "\"
    TarnelLoad = TarnelLoadLibrary(Folder & "tarnel.dll") <> 0
End Function

' One call of every routine, printed to the Immediate window.
Public Sub TarnelExamples()
    Dim Cursor As Integer, Width As Integer, Change As Integer
    Dim Start As Integer, Count As Integer, Field As String
    Dim Parts() As String, Names(1 To 3) As String

    Debug.Print NOCOMMENT("x = 1   ' set x")                ' x = 1
    Cursor = 6
    Debug.Print INQUOTES(Cursor, "a = ""b"" ")               ' -1: position 6 is inside "b"
    Debug.Print NSTATEMENTS("a = 1: b = 2 ' two")            ' 2
    ReDim Parts(1 To NSTATEMENTS("a = 1: b = 2"))
    Debug.Print GETSTATEMENTS("a = 1: b = 2", Parts), Parts(2) ' 2   b = 2
    Cursor = 0
    Do
        Field = NEXTID(Cursor, "If x = 1 Then y = &H1F")
        If StrPtr(Field) = 0 Then Exit Do
        Debug.Print Field                                    ' If, x, 1, Then, y, &H1F
    Loop While Cursor <> 0
    Debug.Print HASTOKEN("Text1.Text = 1", "TEXT")           ' -1
    Debug.Print RCASE(Asc("a"))                              ' 65
    Cursor = 0
    Do
        Field = PARSESTRING(Cursor, "red, green;blue", ",; ")
        If StrPtr(Field) = 0 Then Exit Do
        Debug.Print Field                                    ' red, green, blue
    Loop While Cursor <> 0
    Debug.Print INCOUNT("a,b,c", ","), INSTRB("a,b,c", ",")  ' 2   4
    Width = 4
    Debug.Print "[" & EXPANDTABS("a" & vbTab & "b", Width) & "]" ' [a    b]
    Debug.Print ADD_SLASH("C:\DOS"), NO_SLASH("C:\DOS\")    ' C:\DOS\   C:\DOS
    Debug.Print DISKROOM("C:\")                              ' free bytes of C:, at most 2,147,483,647
    Names(1) = "Alpha": Names(2) = "Beta": Names(3) = "Gamma"
    Start = 1: Count = 3
    FINDEXACT Names, Start, Count, "Beta"
    Debug.Print Count                                        ' 1: Names(Start + 1)
    Change = 1
    Debug.Print SETUSERCOUNT(Change), Err.LastDllError       ' the count after adding 1   0 (shared)
    Change = -1
    Debug.Print SETUSERCOUNT(Change)
    Debug.Print WEP(0)                                       ' 1
End Sub
