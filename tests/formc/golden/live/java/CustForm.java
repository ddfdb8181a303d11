package corvane.forms.cust;

import corvane.tamberly.lang.*;
import corvane.tamberly.fm.*;

/**
 * Automatically generated form class.
 */
public
class CustForm
	extends CustFormBase
{

/**
 * CustForm form constructor.
 */
public
CustForm()
{
	super();
}

/**
 * CustForm internal constructor, do not use it!
 */
public
CustForm(SubformContainer sfFld, int sfNum, int row)
{
	super(sfFld, sfNum, row);
}

/**
 * Read method.
 */
public
int
onRead(int readMode)
{
	return 0;
}

/**
 * Action method.
 */
public
void
onAction(int actionId)
{
	switch (actionId) {
	case ADD:
		break;
	case UPDATE:
		break;
	case DEL:
		break;
	case RESET:
		break;
	default:
		break;
	}
}

/**
 * Main method.
 */
public
static
void
main(String[] args)
{
	Sys.startUp("CustForm");
	CustForm fm = new CustForm();
	fm.show();
	Sys.stop(0);
}

/**
 * Validation method
 */
public
boolean
codeDone(Field fld)
{
	return true;
}

/**
 * Validation method
 */
public
boolean
artShown(Field fld)
{
	return true;
}

};
